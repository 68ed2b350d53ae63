/*
 * Opens a container's SQLite store in the default cloud directory, for the default account.
 */
#include "CKAppStore.h"

#include "CKCloudEnvironment.h"
#include "CKSqliteStore.h"

std::shared_ptr<CKStore> CKOpenAppStore(const std::string& containerIdentifier) {
  return CKOpenSqliteStore(CKDefaultCloudDirectory(), containerIdentifier, CKDefaultCloudAccount());
}
