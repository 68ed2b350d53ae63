#pragma once

#include <CloudKit/CKDatabase.h>

#include <memory>
#include <string>

class CKContainer : public NSObject {
 public:
  // The container, or nullptr when `identifier` does not begin "iCloud.", is not listed in the
  // app's Entitlements.json, or that file is missing.
  static std::shared_ptr<CKContainer> containerWithIdentifier(const std::string& identifier);

  CKContainer(std::string identifier, std::shared_ptr<CKDatabase> privateDatabase);
  const std::string& containerIdentifier() const { return identifier_; }
  // The signed-in account's private database of this container.
  const std::shared_ptr<CKDatabase>& privateCloudDatabase() const { return privateDatabase_; }

 private:
  std::string identifier_;
  std::shared_ptr<CKDatabase> privateDatabase_;
};
