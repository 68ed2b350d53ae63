#pragma once
// Which store backs containers while a CKTestCloud lives.

#include <memory>
#include <optional>
#include <string>

class CKStore;

// None when no CKTestCloud lives. Otherwise the newest one's store, or nullptr when it does
// not count `identifier` as entitled.
std::optional<std::shared_ptr<CKStore>> CKTestCloudStoreFor(const std::string& identifier);
