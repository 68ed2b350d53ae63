/*
 * Builds a container around a private database whose store comes from an opener that was set or,
 * when that gives no answer, from the configured store, provided the entitlements list the
 * identifier.
 */
#include <CloudKit/CKContainer.h>

#include "api/CKEntitlements.h"
#include "store/CKContainerStoreOpener.h"
#include "store/CKStore.h"
#include "store/CKStoreFactory.h"

std::shared_ptr<CKContainer> CKContainer::containerWithIdentifier(const std::string& identifier) {
  if (!identifier.starts_with("iCloud.")) return nullptr;
  std::shared_ptr<CKStore> store;
  // An answer that holds a null store still counts: the entitlements are not consulted and the
  // result is nullptr.
  if (auto opened = CKOpenStoreWithSetOpener(identifier)) {
    store = std::move(*opened);
  } else if (CKEntitlementsListContainer(CKAppEntitlementsPath(), identifier)) {
    store = CKOpenConfiguredStore(identifier);
  }
  if (!store) return nullptr;
  return std::make_shared<CKContainer>(
      identifier, std::make_shared<CKDatabase>(std::move(store), CKDatabaseScope::Private));
}

CKContainer::CKContainer(std::string identifier, std::shared_ptr<CKDatabase> privateDatabase)
    : identifier_(std::move(identifier)), privateDatabase_(std::move(privateDatabase)) {}
