#pragma once
// Test builds only: named points at which the process may be killed (SIGKILL), to show what a
// crash there leaves in the store. GAMESHELL_CLOUD_TEST_CRASH_AT names the point:
//   asset-written, asset-renamed, record-inserted   inside a save of the embedded store
//   saved:TYPE                                       once a save of TYPE has been stored,
//                                                    before its handler runs
//   deleting:TYPE                                    before a deletion of TYPE is carried out
//   deleting:*                                       before any deletion is carried out
// Release builds read no test-only environment: the call compiles to nothing.

#include <string_view>

#ifdef GAMESHELL_TEST_HOOKS
void CKCrashIfAskedAt(std::string_view point);
#else
inline void CKCrashIfAskedAt(std::string_view /*point*/) {}
#endif
