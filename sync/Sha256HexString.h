#pragma once
// The save file's fingerprint: SHA-256 as 64 lowercase hex digits, first digest byte first.

#include <Foundation/ValueOrError.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The fingerprint of bytes in memory; none only when the digest routine fails.
std::optional<std::string> sha256HexString(std::span<const std::uint8_t> bytes);

// The fingerprint of a whole file (none only when the digest routine fails), or the error that
// stopped reading it part way.
using FileFingerprint = ValueOrError<std::optional<std::string>>;

// The fingerprint of every byte of the open file `fileDescriptor`, from its current offset
// to its end, streamed through a fixed buffer: memory does not grow with the file.
FileFingerprint sha256HexStringOfFile(int fileDescriptor);
// The fingerprint of a file whose read failed with `errnoValue`.
FileFingerprint unreadFileFingerprint(int errnoValue);

// Reads the open file from its current offset to its end through that same buffer, handing
// each piece to `consume` in order; false when reading failed part way (errno tells why).
using FilePieceConsumer = std::function<void(std::span<const std::uint8_t>)>;
bool streamFile(int fileDescriptor, const FilePieceConsumer& consume);
