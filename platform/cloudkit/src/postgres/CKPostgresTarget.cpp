#include "postgres/CKPostgresTarget.h"

#include <CloudKit/CKError.h>
#include <libpq-fe.h>

#include <memory>
#include <vector>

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

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  if (list.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const auto comma = list.find(',', start);
    items.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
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
    if (keyword == "host") target.hosts_ = option->val;
    if (keyword == "port") target.ports_ = option->val;
  }
  return target;
}

std::string CKPostgresTarget::scrub(std::string text) const {
  replaceAll(text, url_, redacted_);
  if (password_) replaceAll(text, *password_, kHidden);
  return text;
}

std::optional<std::string> CKPostgresTarget::serverList() const {
  const auto hosts = splitList(hosts_);
  if (hosts.size() < 2) return std::nullopt;
  // libpq takes one port for every host, or one for each.
  const auto ports = splitList(ports_);
  std::string authority;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (!authority.empty()) authority += ',';
    auto host = hosts[i];
    if (host.starts_with("/")) replaceAll(host, "/", "%2F");  // a socket folder
    authority += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string port = ports.size() == hosts.size() ? ports[i]
                             : ports.empty()              ? ""
                                                          : ports[0];
    if (!port.empty()) authority += ":" + port;
  }
  return authority;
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
