#include "postgres/CKPostgresWrite.h"

#include <iterator>

CKPostgresWritten CKPostgresWrite(CKPostgresConnection& connection, CKPostgresStatement write,
                                  CKDurability durability, std::vector<CKPostgresStatement> then) {
  const bool later = durability == CKDurability::WithNextWriteOnDisk;
  std::vector<CKPostgresStatement> statements;
  statements.reserve(then.size() + 3);
  if (later) statements.push_back({kCKPostgresCommitLater, {}});
  const auto written = statements.size();
  statements.push_back(std::move(write));
  if (later) statements.push_back({kCKPostgresCommitAsUsual, {}});
  const auto after = statements.size();
  statements.insert(statements.end(), std::make_move_iterator(then.begin()),
                    std::make_move_iterator(then.end()));
  auto outcomes = connection.pipeline(statements);
  // Never to be used for a commit that must wait.
  if (later && outcomes[written + 1].failed()) connection.abandon();
  return {std::move(outcomes[written]),
          {std::make_move_iterator(outcomes.begin() + static_cast<std::ptrdiff_t>(after)),
           std::make_move_iterator(outcomes.end())}};
}
