#pragma once

#include <memory>
#include <string>

class CKStore;

// The store the app keeps the container's records in, for the signed-in account.
std::shared_ptr<CKStore> CKOpenConfiguredStore(const std::string& containerIdentifier);
