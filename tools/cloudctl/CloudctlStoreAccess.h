#pragma once
// How cloudctl's commands reach the store, shared by the files that hold them.

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CloudctlCommands.h"
#include "store/CKStore.h"

// The store as the app opens it, but without asking for the app's entitlements: the tool
// looks into whatever container it is pointed at. Opening makes the store when it is missing.
// With a server URL, the server store as the URL's account. Null (with a message) when the
// names cannot be used.
std::shared_ptr<CKStore> cloudctlOpenStore(const CloudctlStore& store, std::ostream& err);
// The store only when it is there already: reading and removing make nothing. `missing` is
// set when the names are fine but no store exists.
std::shared_ptr<CKStore> cloudctlOpenExistingStore(const CloudctlStore& store, bool& missing,
                                                   std::ostream& err);
void cloudctlSayNoStore(const CloudctlStore& store, const std::string& consequence,
                        std::ostream& err);
// "2024-05-01T12:00:00.123Z"
std::string cloudctlIsoTime(double secondsSince1970);
// A "SaveGame" record's uploading device and its save's modification time, as JSON fields
// (null where the record names none).
void cloudctlAddDeviceFields(const CKRecord& record, nlohmann::ordered_json& line);
