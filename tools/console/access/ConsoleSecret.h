#pragma once
// The console's secrets: its access token and its CSRF token.

#include <string>
#include <string_view>

// 32 bytes from the kernel's random generator, as 64 lowercase hexadecimal digits. Throws
// std::runtime_error when the generator cannot be read.
std::string ConsoleRandomSecret();

// Whether `given` equals `secret`, in a time that does not tell how much of it matched.
bool ConsoleSecretMatches(std::string_view given, std::string_view secret);
