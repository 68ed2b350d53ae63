#pragma once
// How numbers and dates read on the pages.

#include <cstdint>
#include <optional>
#include <string>

// "2025-01-31 14:05:09 UTC"
std::string FormatDate(double secondsSince1970);
// A quota: its size, or "no limit".
std::string FormatQuota(const std::optional<std::int64_t>& quotaBytes);
