#pragma once
// Text placed in a page. Everything that comes from the store (account and save names,
// fingerprints, error messages) goes through HtmlEscape, so it always shows as text: a save
// named <img src=x onerror=alert(1)> is that string on the page, never an element.

#include <string>
#include <string_view>

// `text` with & < > " ' as character references, fit for element content and for attribute
// values in double or single quotes; NUL (which a page cannot hold) becomes U+FFFD.
std::string HtmlEscape(std::string_view text);
