/*
 * Opens the app's CloudKit container by the identifier compiled into the build.
 */
#include "cloud/CloudContainer.h"

const char* const CloudContainerIdentifier = GAMESHELL_CLOUD_CONTAINER_IDENTIFIER;

std::shared_ptr<CKContainer> openCloudContainer() {
  return CKContainer::containerWithIdentifier(CloudContainerIdentifier);
}
