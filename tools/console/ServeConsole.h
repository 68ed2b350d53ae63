#pragma once
// cloudctl serve: the record console of a store, on 127.0.0.1.

#include <cstdint>
#include <iosfwd>

#include "console/store/ConsoleSource.h"

// Serves the console of the store `target` names on 127.0.0.1:`port` (0: a free port) until
// SIGINT or SIGTERM. The link to open, with its token, is the last line on `out`; what the
// console shows and any failure go to `err`. Returns the exit status: 0 after a signal, 1 when
// the store or the port cannot be used.
int ConsoleServe(const ConsoleTarget& target, std::uint16_t port, std::ostream& out,
                 std::ostream& err);
