/*
 * Checks a container identifier against the JSON entitlements file in the app's bundle, answering
 * no whenever that file cannot be used.
 */
#include "api/CKEntitlements.h"

#include <Foundation/NSBundle.h>

#include <fstream>
#include <nlohmann/json.hpp>

bool CKEntitlementsListContainer(const std::filesystem::path& path, const std::string& identifier) {
  std::ifstream file(path);
  if (!file) return false;
  // Malformed JSON gives a discarded value instead of throwing, and as that is not an object, the
  // next check turns it away.
  const auto entitlements = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (!entitlements.is_object()) return false;
  const auto identifiers = entitlements.find("icloud-container-identifiers");
  if (identifiers == entitlements.end() || !identifiers->is_array()) return false;
  for (const auto& listed : *identifiers) {
    if (listed.is_string() && listed.get<std::string>() == identifier) return true;
  }
  return false;
}

std::filesystem::path CKAppEntitlementsPath() {
  return std::filesystem::path(NSBundle::mainBundle()->bundlePath()) / "Entitlements.json";
}
