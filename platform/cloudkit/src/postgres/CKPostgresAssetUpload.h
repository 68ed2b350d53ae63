#pragma once
// How an asset's bytes reach the server: room for the file's size is reserved first (a pending
// asset, which fails at once when the account's quota or the server's disk has no room), then
// the bytes follow in chunks of kChunkBytes, each in a statement of its own, hashed on the way.
// An asset that fits one chunk is read and hashed first, and then reserved and stored in one
// statement: one round trip, where its bytes are all there is to send anyway. Nothing of it
// holds a lock between statements, so a device that stops halfway (frozen, cut off) keeps no
// other device of the account waiting; what it leaves is reclaimed by the server once its
// session is gone. The record that uses the asset is stored afterwards (save_record).

#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/CKAssetFiles.h"

class CKPostgresConnection;

struct CKPostgresStoredAsset {
  std::string field;
  std::int64_t id = 0;
  std::string sha256;
};

inline constexpr std::size_t kCKPostgresChunkBytes = std::size_t{1024} * 1024;

// Streams `source` into a new pending asset. Throws CKPostgresFailure; a file whose size
// changes while it is read fails with assetFileModified. The pending asset is given up again
// on failure where the connection still allows.
CKPostgresStoredAsset CKPostgresUploadAsset(CKPostgresConnection& connection,
                                            const CKOpenedAsset& source, CKTransfer& transfer);

// Gives up a pending asset, and the room reserved for it; best effort (the server reclaims it
// anyway once no session will finish it).
void CKPostgresDiscardAsset(CKPostgresConnection& connection, std::int64_t asset) noexcept;
