#pragma once
// The save file's fingerprint: SHA-256 as 64 lowercase hex digits, first digest byte first.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The fingerprint of bytes in memory; none only when the digest routine fails.
std::optional<std::string> sha256HexString(std::span<const std::uint8_t> bytes);

struct FileFingerprint {
  // False when reading the file failed part way; the digest is then meaningless.
  bool readWhole = false;
  // None only when the digest routine fails.
  std::optional<std::string> hex;
};

// The fingerprint of every byte of the open file `fileDescriptor`, from its current offset
// to its end, streamed through a fixed buffer: memory does not grow with the file.
FileFingerprint sha256HexStringOfFile(int fileDescriptor);

// Reads the open file from its current offset to its end through that same buffer, handing
// each piece to `consume` in order; false when reading failed part way.
using FilePieceConsumer = std::function<void(std::span<const std::uint8_t>)>;
bool streamFile(int fileDescriptor, const FilePieceConsumer& consume);
