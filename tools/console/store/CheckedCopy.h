#pragma once
// A stored file's bytes, copied out of the store into an unnamed temporary file (gone with
// its descriptor) and checked on the way (size, SHA-256): whatever the console sends or shows
// is the bytes the record describes, and a damaged asset is found before anything is sent.

#include <CloudKit/CKRecord.h>
#include <Foundation/NSError.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "assets/CKFileDescriptor.h"

struct ConsoleCheckedFile {
  CKFileDescriptor file;  // read from offset 0
  std::uint64_t size = 0;
};

// The copy, or the error that stopped it (a damaged or missing asset, a full disk).
std::variant<ConsoleCheckedFile, NSError> ConsoleCopyChecked(const CKAsset& asset);

// The first `limit` bytes of the copy (fewer when it is shorter); empty on a read error.
std::vector<std::uint8_t> ConsoleReadStart(const ConsoleCheckedFile& copy, std::uint64_t limit);
