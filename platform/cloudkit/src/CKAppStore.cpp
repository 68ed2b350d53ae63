#include "CKAppStore.h"

#include "CKStore.h"

// The persistent store comes next; until then the app has no cloud container.
std::shared_ptr<CKStore> CKOpenAppStore(const std::string& /*containerIdentifier*/) {
  return nullptr;
}
