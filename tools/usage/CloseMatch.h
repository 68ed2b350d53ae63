#pragma once
// "did you mean upload?": the one known word a mistyped one is close to.

#include <optional>
#include <string>
#include <vector>

// The candidate `typed` most likely stands for: a letter or two off (left out, added, changed
// or two swapped; upper or lower case alike), fewer for short words. None when `typed` is
// one of them, when no candidate is that close, or when two are equally close.
std::optional<std::string> closeMatch(const std::string& typed,
                                      const std::vector<std::string>& candidates);
