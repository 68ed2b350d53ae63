/*
 * Pairs a record type with a predicate and offers no way to change either afterwards.
 * CKDatabase::performQuery accepts only a predicate on "fileName", so a query with another one can
 * be built but fails when run.
 */
#pragma once

#include <Foundation/NSPredicate.h>

#include <memory>
#include <string>

class CKQuery {
 public:
  static std::shared_ptr<CKQuery> initWithRecordType(std::string recordType,
                                                     std::shared_ptr<NSPredicate> predicate);
  CKQuery(std::string recordType, std::shared_ptr<NSPredicate> predicate)
      : recordType_(std::move(recordType)), predicate_(std::move(predicate)) {}
  const std::string& recordType() const { return recordType_; }
  const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }

 private:
  std::string recordType_;
  std::shared_ptr<NSPredicate> predicate_;
};
