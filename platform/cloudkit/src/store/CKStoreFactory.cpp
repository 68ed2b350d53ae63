#include "store/CKStoreFactory.h"

#include "sqlite/CKSqliteStore.h"
#include "store/CKCloudEnvironment.h"

std::shared_ptr<CKStore> CKOpenConfiguredStore(const std::string& containerIdentifier) {
  return CKOpenSqliteStore(CKDefaultCloudDirectory(), containerIdentifier, CKDefaultCloudAccount());
}
