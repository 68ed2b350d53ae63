#include "sqlite/CKSqlite.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "assets/CKFileDescriptor.h"

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw CKSqliteError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

constexpr int kBusyTimeoutMs = 10'000;

}  // namespace

CKSqliteStatementCache::~CKSqliteStatementCache() {
  clear();
}

void CKSqliteStatementCache::clear() {
  for (const auto& [sql, statements] : idle_) {
    for (auto* statement : statements) sqlite3_finalize(statement);
  }
  idle_.clear();
}

sqlite3_stmt* CKSqliteStatementCache::take(std::string_view sql) {
  const auto found = idle_.find(sql);
  if (found == idle_.end() || found->second.empty()) return nullptr;
  auto* statement = found->second.back();
  found->second.pop_back();
  return statement;
}

void CKSqliteStatementCache::keep(std::string sql, sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  idle_[std::move(sql)].push_back(statement);
}

CKSqliteStatement::CKSqliteStatement(sqlite3* db, std::string_view sql,
                                     CKSqliteStatementCache* cache)
    : db_(db), cache_(cache) {
  if (cache_ != nullptr) {
    sql_ = sql;
    statement_ = cache_->take(sql);
    if (statement_ != nullptr) return;
  }
  const unsigned flags = cache_ != nullptr ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement_,
                         nullptr) != SQLITE_OK) {
    fail(db, "cannot prepare a statement");
  }
}

CKSqliteStatement::~CKSqliteStatement() {
  if (statement_ == nullptr) return;
  if (cache_ != nullptr) {
    try {
      cache_->keep(std::move(sql_), statement_);
      return;
    } catch (const std::bad_alloc&) {
      // Not kept, then.
    }
  }
  sqlite3_finalize(statement_);
}

CKSqliteStatement& CKSqliteStatement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "cannot bind a value");
  }
  return *this;
}

CKSqliteStatement& CKSqliteStatement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "cannot bind a value");
  return *this;
}

CKSqliteStatement& CKSqliteStatement::bind(int index, double value) {
  if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) fail(db_, "cannot bind a value");
  return *this;
}

CKSqliteStatement& CKSqliteStatement::bind(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob, not NULL, for no bytes.
  static constexpr std::uint8_t kNoBytes = 0;
  if (sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kNoBytes : bytes.data(), bytes.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "cannot bind a value");
  }
  return *this;
}

CKSqliteStatement& CKSqliteStatement::bindNull(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(db_, "cannot bind a value");
  return *this;
}

bool CKSqliteStatement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  fail(db_, "the database refused a statement");
}

void CKSqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t CKSqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double CKSqliteStatement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::optional<std::string> CKSqliteStatement::text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::vector<std::uint8_t>> CKSqliteStatement::bytes(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  if (size == 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

CKSqliteConnection::CKSqliteConnection(const std::filesystem::path& path)
    : logPath_(path.string() + "-wal") {
  const int result =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw CKSqliteError("cannot open " + path.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // Every request is a short process. Checkpointing and removing the log as each one closed,
  // and making it anew (and syncing its folder) in the next, cost four syncs a process; the log
  // stays instead, and is checkpointed once it has grown (checkpointIfGrown), so that the next
  // process's first open rebuilds its index from a short log.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  int persistLog = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persistLog);
  // In place of SQLite's own checkpoint inside the commit, while the writer holds its turn.
  sqlite3_wal_hook(db_, &CKSqliteConnection::noteLogFrames, this);
  try {
    CKSqliteStatement journal(db_, "PRAGMA journal_mode=WAL");
    if (!journal.step() || journal.text(0) != "wal") {
      throw CKSqliteError("cannot use write-ahead logging in " + path.string());
    }
    // A commit does not wait for the disk while it holds the write lock: the writer syncs the
    // log once it has let go (syncLog), before it reports the commit done.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

CKSqliteConnection::~CKSqliteConnection() {
  statements_.clear();
  sqlite3_close(db_);
}

int CKSqliteConnection::noteLogFrames(void* connection, sqlite3* /*db*/, const char* /*name*/,
                                      int frames) {
  static_cast<CKSqliteConnection*>(connection)->framesInLog_ = frames;
  return SQLITE_OK;
}

// One sync covers every frame logged before it, so writers that commit at about the same time
// share their waits. A log that is gone was checkpointed into the database, which the
// checkpoint synced, and has nothing left to sync.
void CKSqliteConnection::syncLog() const {
  const auto log = CKFileDescriptor::openForReading(logPath_);
  if (!log.valid() && errno == ENOENT) return;
  if (!log.valid() || ::fdatasync(log.get()) != 0) {
    throw CKSqliteError("cannot sync the database log " + logPath_.string() + ": " +
                        std::strerror(errno));
  }
}

// Between operations: a checkpoint fails while any statement of the connection is still active.
// The log is emptied, not only copied: what a process learns of a checkpoint lives in the shared
// index, which the next process's first open rebuilds from the log alone, so a log that is only
// copied would be read back, and copied again, by every later process.
void CKSqliteConnection::checkpointIfGrown() {
  if (framesInLog_ < kCheckpointFrames) return;
  framesInLog_ = 0;
  // Waits for nobody: while another connection reads or writes, it copies what it can and the
  // log is emptied after a later commit. Its own syncs (log, then database) keep every commit
  // durable.
  sqlite3_busy_timeout(db_, 0);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void CKSqliteConnection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw CKSqliteError("the database refused a statement: " + text);
  }
}

CKSqliteTransaction::CKSqliteTransaction(CKSqliteConnection& connection, Kind kind)
    : connection_(connection) {
  // A writer takes the write lock up front, so that it waits (busy timeout) instead of
  // failing half-way when another process writes at the same time.
  connection_.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

CKSqliteTransaction::~CKSqliteTransaction() {
  if (!open_) return;
  try {
    connection_.exec("ROLLBACK");
  } catch (const CKSqliteError&) {
    // Nothing more can be done; the connection rolls back when closed.
  }
}

void CKSqliteTransaction::commit() {
  connection_.exec("COMMIT");
  open_ = false;
}
