/*
 * Makes and recognises the error for an upload that lost to a newer one; the domain alone
 * identifies it, not code or text.
 */
#include "sync/SupersededUpload.h"

#include <string>

namespace {
constexpr const char* kSupersededDomain = "GameShellSupersededUpload";
}  // namespace

NSError makeSupersededUpload(std::string_view saveFileName) {
  return NSError::errorWithDomain(kSupersededDomain, 1,
                                  "A newer upload of " + std::string(saveFileName) + " won");
}

bool isSupersededUpload(const NSError& error) {
  return error.domain() == kSupersededDomain;
}
