/*
 * Opens the server's store behind a noexcept boundary: a std::exception thrown while opening
 * becomes a CKUnusableStore that carries the error's text, so the caller's pointer is set to a
 * store in both cases.
 */
#include "store/CKServerStoreEntry.h"

#include <CloudKit/CKError.h>

#include <exception>
#include <string>

#include "postgres/CKPostgresStore.h"
#include "store/CKCloudEnvironment.h"
#include "store/CKUnusableStore.h"

void CKServerStoreOpen(const char* url, const char* containerIdentifier,
                       std::shared_ptr<CKStore>* store) noexcept {
  try {
    *store = CKOpenPostgresStore(url, containerIdentifier);
  } catch (const std::exception& error) {
    *store = std::make_shared<CKUnusableStore>(
        CKErrorMake(CKErrorCode::InternalError,
                    std::string("The cloud server store cannot be opened: ") + error.what()),
        CKEnvironmentFaults());
  }
}
