#pragma once
// A store's copy of an asset's bytes, made as their owner read them (CKAssetStaging.h): each
// store that stages derives its own, and knows its own from any other's.

class CKStagedContent {
 public:
  CKStagedContent() = default;
  CKStagedContent(const CKStagedContent&) = delete;
  CKStagedContent& operator=(const CKStagedContent&) = delete;
  virtual ~CKStagedContent() = default;
};
