/*
 * Percent-encodes text byte by byte and joins encoded name=value pairs onto a path, which is
 * itself copied as it stands.
 */
#include "console/http/UrlEncoding.h"

std::string UrlEncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be negative; the cast keeps both digit indexes
    // within 0 to 15, so 0xC3 becomes %C3.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4U];
      encoded += kHex[byte & 0x0FU];
    }
  }
  return encoded;
}

std::string UrlWithQuery(std::string_view path, const UrlQuery& query) {
  std::string url(path);
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += UrlEncodeComponent(name);
    url += '=';
    url += UrlEncodeComponent(value);
    separator = '&';
  }
  return url;
}
