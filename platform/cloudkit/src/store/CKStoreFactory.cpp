#include "store/CKStoreFactory.h"

#include "sqlite/CKSqliteStore.h"
#include "store/CKCloudEnvironment.h"
#include "store/CKServerStoreLoader.h"

std::shared_ptr<CKStore> CKOpenConfiguredStore(const std::string& containerIdentifier) {
  if (auto url = CKCloudServerUrl()) {
    // Loaded on the first open that asks for it; a library that is not there now will not be
    // there at the next open either, so a failure is kept too.
    static const auto entry = CKLoadServerStoreEntry(CKServerStoreLibraryPath());
    return CKOpenServerStore(entry, *url, containerIdentifier);
  }
  return CKOpenSqliteStore(CKDefaultCloudDirectory(), containerIdentifier, CKDefaultCloudAccount());
}
