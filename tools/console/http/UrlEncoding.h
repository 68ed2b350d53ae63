#pragma once
// Links the console builds: every query value is percent-encoded, so a save's name never
// changes which argument it is or where the link goes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX.
std::string UrlEncodeComponent(std::string_view text);

using UrlQuery = std::vector<std::pair<std::string, std::string>>;

// `path` followed by ?name=value&... (nothing when `query` is empty), each part encoded.
std::string UrlWithQuery(std::string_view path, const UrlQuery& query);
