#pragma once
// The bytes of an asset stored on the server, as a query hands them out. Nothing is read until
// they are asked for; then they are streamed from the server chunk by chunk, on a connection
// of their own, and checked (size, SHA-256) in the same pass.

#include <memory>
#include <string>

#include "assets/CKAssetContent.h"

class CKPostgresPool;

class CKPostgresAssetContent final : public CKAssetContent {
 public:
  struct Stored {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::string sha256;
    std::string recordName;
    std::string field;
  };

  CKPostgresAssetContent(std::shared_ptr<CKPostgresPool> pool, Stored stored)
      : pool_(std::move(pool)), stored_(std::move(stored)) {}

  std::int64_t size() const override { return stored_.size; }
  NSErrorOrNil writeTo(int fileDescriptor) const override;

 private:
  std::shared_ptr<CKPostgresPool> pool_;
  Stored stored_;
};
