#pragma once
// A stored file's bytes, copied out of the store into an unnamed temporary file (gone with
// its descriptor) and checked against what the store recorded of them (size, SHA-256):
// whatever the console sends or shows is the bytes the record describes, and a damaged asset
// is found before anything is sent. The check is the console's own, so it holds for current
// and past pairs of every store alike.

#include <Foundation/NSError.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "assets/CKFileDescriptor.h"
#include "console/store/ConsolePair.h"

struct ConsoleCheckedFile {
  CKFileDescriptor file;  // read from offset 0
  std::uint64_t size = 0;
};

// The copy of `file`'s asset, or the error that stopped it (no asset, a damaged or missing
// one, a full disk).
std::variant<ConsoleCheckedFile, NSError> ConsoleCopyChecked(const ConsoleFile& file);

// The first `limit` bytes of the copy (fewer when it is shorter); empty on a read error.
std::vector<std::uint8_t> ConsoleReadStart(const ConsoleCheckedFile& copy, std::uint64_t limit);
