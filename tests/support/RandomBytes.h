#pragma once
// Bytes no compression shrinks, the same for the same seed: what a real save looks like on
// the wire, and what a test can write again.

#include <cstddef>
#include <string>

std::string randomBytes(std::size_t size, unsigned seed);
