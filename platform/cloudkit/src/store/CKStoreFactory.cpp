#include "store/CKStoreFactory.h"

#include <cstdlib>

#include "postgres/CKPostgresStore.h"
#include "sqlite/CKSqliteStore.h"
#include "store/CKCloudEnvironment.h"

std::shared_ptr<CKStore> CKOpenConfiguredStore(const std::string& containerIdentifier) {
  if (auto url = CKCloudServerUrl()) return CKOpenPostgresStore(*url, containerIdentifier);
  return CKOpenSqliteStore(CKDefaultCloudDirectory(), containerIdentifier, CKDefaultCloudAccount());
}
