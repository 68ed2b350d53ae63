#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

using NSData = std::vector<std::uint8_t>;

// The whole content of the file at `url`; none when it cannot be read. An empty file gives
// empty data, not none.
std::optional<NSData> NSDataWithContentsOfURL(const std::filesystem::path& url);
