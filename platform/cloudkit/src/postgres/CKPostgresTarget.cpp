#include "postgres/CKPostgresTarget.h"

#include <CloudKit/CKError.h>
#include <libpq-fe.h>

#include <memory>

#include "assets/CKSha256.h"
#include "postgres/CKPostgresConnection.h"

namespace {

constexpr std::string_view kHidden = "***";

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The URI with the password of its user part and of a "password" parameter hidden. Works on
// the text alone, so that a URI libpq refuses is hidden as well as one it takes.
std::string redactUri(const std::string& url) {
  std::string redacted = url;
  const auto scheme = redacted.find("://");
  if (scheme != std::string::npos) {
    const auto start = scheme + 3;
    const auto end = redacted.find_first_of("/?", start);
    const auto authority = redacted.substr(start, end == std::string::npos ? end : end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
      const auto colon = authority.find(':');
      if (colon != std::string::npos && colon < at) {
        redacted.replace(start + colon + 1, at - colon - 1, kHidden);
      }
    }
  }
  const auto query = redacted.find('?');
  if (query == std::string::npos) return redacted;
  for (auto at = redacted.find("password=", query); at != std::string::npos;
       at = redacted.find("password=", at + 1)) {
    if (redacted[at - 1] != '?' && redacted[at - 1] != '&') continue;
    const auto value = at + std::string_view("password=").size();
    const auto valueEnd = redacted.find('&', value);
    redacted.replace(value, valueEnd == std::string::npos ? std::string::npos : valueEnd - value,
                     kHidden);
  }
  return redacted;
}

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

CKPostgresTarget CKPostgresTarget::parse(const std::string& url) {
  CKPostgresTarget target;
  target.url_ = url;
  target.redacted_ = redactUri(url);
  const auto refuse = [&target](const std::string& why) {
    return CKPostgresFailure(CKErrorMake(CKErrorCode::InvalidArguments,
                                         "The cloud server URL " + target.redacted_ + " " + why));
  };
  if (!url.starts_with("postgresql://") && !url.starts_with("postgres://")) {
    // Not a URI, so there is no telling where a secret in it might be: it is not repeated.
    throw CKPostgresFailure(CKErrorMake(CKErrorCode::InvalidArguments,
                                        "The cloud server URL is not a postgresql:// URL"));
  }
  char* message = nullptr;
  const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(
      PQconninfoParse(url.c_str(), &message));
  // libpq's message may quote the URI, secrets and all: it is not passed on.
  PQfreemem(message);
  if (!options) throw refuse("is not a valid connection URL");
  for (const auto* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "user") target.user_ = option->val;
    if (keyword == "password" && *option->val != '\0') target.password_ = option->val;
  }
  return target;
}

std::string CKPostgresTarget::scrub(std::string text) const {
  replaceAll(text, url_, redacted_);
  if (password_) replaceAll(text, *password_, kHidden);
  return text;
}

std::string CKContainerDatabaseName(const std::string& containerIdentifier) {
  constexpr std::size_t kReadablePart = 63 - 10 - 1 - 12;
  std::string readable;
  for (const char c : containerIdentifier) {
    if (readable.size() == kReadablePart) break;
    if (c >= 'A' && c <= 'Z') {
      readable += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      readable += c;
    } else {
      readable += '_';
    }
  }
  CKSha256 digest;
  digest.update(std::span(reinterpret_cast<const std::uint8_t*>(containerIdentifier.data()),
                          containerIdentifier.size()));
  return "gameshell_" + readable + "_" + digest.hexDigest().substr(0, 12);
}
