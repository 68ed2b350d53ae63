#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The SHA-256 of `bytes` as 64 lowercase hex digits, first digest byte first; none only when
// the digest routine fails.
std::optional<std::string> sha256HexString(std::span<const std::uint8_t> bytes);
