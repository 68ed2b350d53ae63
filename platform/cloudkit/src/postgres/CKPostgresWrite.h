#pragma once
// A write of the server store, as durable as it must be: one whose durability lets it wait for
// a later write commits without waiting for the disk (or a standby), since the server's log is
// one sequence and the next commit that waits makes it durable too. The setting, its end and
// the statements that read what the write left go in the write's round trip.

#include <CloudKit/CKDatabase.h>

#include <vector>

#include "postgres/CKPostgresConnection.h"

struct CKPostgresWritten {
  CKPostgresOutcome write;
  std::vector<CKPostgresOutcome> then;
};

// Runs `write`, then `then`, in one pipeline. Gives the connection up when its commits could
// not be made to wait again. Throws only when the connection fails.
CKPostgresWritten CKPostgresWrite(CKPostgresConnection& connection, CKPostgresStatement write,
                                  CKDurability durability,
                                  std::vector<CKPostgresStatement> then = {});
