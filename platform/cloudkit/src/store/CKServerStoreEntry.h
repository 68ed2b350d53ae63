#pragma once
// The one entry of the server store's library (libCloudKitServer.so), which this library
// looks up by name once GAMESHELL_CLOUD_URL asks for the server store.
//
// It is extern "C" only so that dlsym finds it under its plain name. Both sides are built
// together, by one compiler against one standard library, so C++ types may cross. The store
// comes back through an out-parameter, since a C-linkage function returning a class is
// flagged by compilers as unusable from C; and the entry is noexcept, so that no exception
// ever unwinds through the C boundary: what would throw becomes the store's failure instead.
// A declaration that differs from the definition fails to build: both include this file.

#include <memory>

class CKStore;

inline constexpr const char* kCKServerStoreLibraryName = "libCloudKitServer.so";
inline constexpr const char* kCKServerStoreEntryName = "CKServerStoreOpen";

extern "C" {
// Sets `*store` to the server store of `containerIdentifier` at `url` (a postgresql:// URI).
// It is never left empty: a URL that cannot be used, or an open that throws, gives a store
// whose every operation fails with the reason.
void CKServerStoreOpen(const char* url, const char* containerIdentifier,
                       std::shared_ptr<CKStore>* store) noexcept;
}

using CKServerStoreEntry = decltype(&CKServerStoreOpen);
