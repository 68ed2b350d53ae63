#pragma once
// Named points of a write at which a crash would leave the store in a state worth checking:
//   asset-written, asset-renamed, record-inserted   inside a save of the embedded store
//   saved:TYPE                                       once a save of TYPE has been stored,
//                                                    before its handler runs
//   deleting:TYPE                                    before a deletion of TYPE is carried out
//   deleting:*                                       before any deletion is carried out
// Passing one does nothing unless the process has set a handler: the crash tests' tools do
// (the testing library's CKArmCrashPointsFromEnvironment), to kill the process there. The app
// sets none and reads nothing for them.

#include <string_view>

using CKCrashPointHandler = void (*)(std::string_view point);

// nullptr: none. Any thread.
void CKSetCrashPointHandler(CKCrashPointHandler handler);
void CKCrashIfAskedAt(std::string_view point);
