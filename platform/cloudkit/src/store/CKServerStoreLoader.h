#pragma once
// The server store lives in a library of its own, libCloudKitServer.so beside this one: it
// needs libpq, which brings some twenty libraries of its own (TLS, Kerberos, LDAP, ...), and
// most processes never use it. It is loaded only when a store open asks for the server.

#include <filesystem>
#include <memory>
#include <string>

#include "store/CKServerStoreEntry.h"
#include "store/CKStore.h"

// libCloudKitServer.so in the folder this library was loaded from; empty when that folder
// cannot be told. Never a bare name, so no search path or working folder picks the file.
std::filesystem::path CKServerStoreLibraryPath();

// The entry of the server store's library at `library`, or why it cannot be had: an error
// naming the file and the loader's reason. A library that is loaded stays loaded for the rest
// of the process, because the stores it opens run its code.
CKOutcome<CKServerStoreEntry> CKLoadServerStoreEntry(const std::filesystem::path& library);

// The server store through `entry`; when the library could not be had, a store whose every
// operation fails with that error, as a server store fails whose URL cannot be used.
std::shared_ptr<CKStore> CKOpenServerStore(const CKOutcome<CKServerStoreEntry>& entry,
                                           const std::string& url,
                                           const std::string& containerIdentifier);
