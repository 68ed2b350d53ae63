#pragma once
// One pass over an asset's bytes that both copies them and takes their SHA-256: the store's
// write of a saved asset, and the copy of a stored asset out to whoever asks for it.
//
// Between regular files the bytes move in the kernel (copy_file_range) while another thread
// hashes the part already copied, reading it back from the page cache; elsewhere (or where the
// kernel copy is not supported) they go through one fixed buffer that is hashed on the way.
// Memory stays the same whatever the size.

#include <cstdint>
#include <functional>
#include <string>

#include "assets/CKAssetTransfer.h"

// Which end's bytes are hashed. A save hashes what it wrote, so that the recorded SHA-256 is
// that of the stored bytes even when the source file changes under the copy; a copy out of the
// store hashes what it read, to check it.
enum class CKHashedSide { Source, Destination };

struct CKHashedCopyResult {
  CKCopyResult copy;
  std::string sha256;  // of every byte copied, when the copy succeeded
};

// Runs once every byte is copied, while the hashing thread may still be catching up: a save
// syncs its file there, so that the disk and the hash work at the same time.
using CKWhileHashing = std::function<void()>;

// Copies `source` from its start to its end onto `destination` at its current offset, through
// `transfer` (its chunk sizes, reports and pacing, when it moves in chunks). `source` must be a
// regular file open for reading; with CKHashedSide::Destination, `destination` must be one open
// for reading and writing. `whileHashing`, if given, runs after a successful copy.
CKHashedCopyResult CKCopyHashing(int source, int destination, CKHashedSide hashed,
                                 CKTransferDirection direction, std::int64_t expected,
                                 CKTransfer& transfer, const CKWhileHashing& whileHashing = {});
