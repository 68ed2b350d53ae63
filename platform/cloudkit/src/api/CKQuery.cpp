/*
 * Builds a shared query object, moving the record type and predicate into it.
 */
#include <CloudKit/CKQuery.h>

std::shared_ptr<CKQuery> CKQuery::initWithRecordType(std::string recordType,
                                                     std::shared_ptr<NSPredicate> predicate) {
  return std::make_shared<CKQuery>(std::move(recordType), std::move(predicate));
}
