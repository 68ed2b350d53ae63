/*
 * Builds a CloudKit query without running it; the name goes in as a predicate argument, so quotes
 * in it stay data.
 */
#include "cloud/FileNameQuery.h"

#include "cloud/SaveRecordFormat.h"

std::shared_ptr<CKQuery> makeFileNameQuery(const std::string& recordType,
                                           const std::string& fileName) {
  auto predicate = NSPredicate::predicateWithFormat("fileName == %@", fileName);
  return CKQuery::initWithRecordType(recordType, std::move(predicate));
}
