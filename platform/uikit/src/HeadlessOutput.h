#pragma once

#include <string_view>

// Writes `line` and a newline to stdout in one write, after whatever stdio still buffers, so
// readers of the output see the line whole and in order.
void UIKitWriteOutputLine(std::string_view line);
