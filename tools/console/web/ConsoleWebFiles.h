#pragma once
// The page's style sheet and script, compiled into the binary from web/ (EmbedWebFile.cmake):
// the console serves them itself and fetches nothing from elsewhere.

#include <string_view>

extern const std::string_view kConsoleStyle;
extern const std::string_view kConsoleScript;
