#include "postgres/CKPostgresTarget.h"

#include <CloudKit/CKError.h>
#include <libpq-fe.h>

#include <algorithm>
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

// Hides `secret` where it stands right after `before` and is ended by one of `ends` (or, with
// `orTextEnd`, by the end of the text): where it stands as a password, never inside a word.
void hideAfter(std::string& text, std::string_view before, const std::string& secret,
               std::string_view ends, bool orTextEnd) {
  if (secret.empty()) return;
  const std::string marker = std::string(before) + secret;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const auto end = at + marker.size();
    const bool ended = end == text.size() ? orTextEnd : ends.find(text[end]) != std::string::npos;
    if (ended) text.replace(at + before.size(), secret.size(), kHidden);
  }
}

// The password as the URI's user part writes it (percent-encoded, maybe), if it has one.
std::optional<std::string> userPartPassword(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const auto start = scheme + 3;
  const auto end = url.find_first_of("/?", start);
  const auto authority = url.substr(start, end == std::string::npos ? end : end - start);
  const auto at = authority.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  const auto colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return std::nullopt;
  return authority.substr(colon + 1, at - colon - 1);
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
  target.writtenPassword_ = userPartPassword(url);
  return target;
}

std::string CKPostgresTarget::scrub(std::string text) const {
  replaceAll(text, url_, redacted_);
  for (const auto* secret : {&password_, &writtenPassword_}) {
    if (!*secret) continue;
    hideAfter(text, ":", **secret, "@", false);
    hideAfter(text, "password=", **secret, "& \t\n'\",;)", true);
    hideAfter(text, "password='", **secret, "'", false);
  }
  return text;
}

std::string CKPostgresAccountUrl(const CKPostgresTarget& admin, const std::string& role,
                                 const std::string& password, const std::string& database) {
  const auto& url = admin.url();
  const auto start = url.find("://") + 3;
  const auto end = url.find_first_of("/?", start);
  auto authority = url.substr(start, end == std::string::npos ? end : end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  std::string query;
  if (const auto mark = url.find('?', start); mark != std::string::npos) {
    const std::string_view parameters = std::string_view(url).substr(mark + 1);
    std::size_t from = 0;
    while (from <= parameters.size()) {
      const auto to = std::min(parameters.find('&', from), parameters.size());
      const auto parameter = parameters.substr(from, to - from);
      const auto key = parameter.substr(0, parameter.find('='));
      const bool theAdmins =
          key == "user" || key == "password" || key == "dbname" || key == "passfile";
      if (!parameter.empty() && !theAdmins) {
        query += (query.empty() ? "?" : "&") + std::string(parameter);
      }
      from = to + 1;
    }
  }
  // Several servers: the one that takes writes, wherever the primary is now.
  if (admin.serverList() && query.find("target_session_attrs=") == std::string::npos) {
    query += std::string(query.empty() ? "?" : "&") + "target_session_attrs=read-write";
  }
  return "postgresql://" + role + ":" + password + "@" + authority + "/" + database + query;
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
