/*
 * Escapes text in a single pass over its bytes, so the references it writes are not escaped again;
 * an input &lt; becomes &amp;lt;.
 */
#include "console/pages/HtmlText.h"

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '\0':
        escaped += "&#xFFFD;";
        break;
      default:
        // Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
        escaped += c;
    }
  }
  return escaped;
}
