#include "device/StateDatabase.h"

namespace {

// Other processes of this device may be writing; their transactions are short.
constexpr int kBusyTimeoutMs = 10'000;

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  throw StateDatabaseError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"),
                           code);
}

}  // namespace

StateStatement::StateStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
      SQLITE_OK) {
    fail(db, "cannot read the device state");
  }
}

StateStatement::~StateStatement() {
  sqlite3_finalize(statement_);
}

StateStatement& StateStatement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "cannot bind a value");
  }
  return *this;
}

StateStatement& StateStatement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "cannot bind a value");
  return *this;
}

bool StateStatement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  fail(db_, "the device state refused a statement");
}

std::int64_t StateStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::optional<std::string> StateStatement::text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

StateDatabase::StateDatabase(const std::filesystem::path& path, Mode mode) {
  const int flags =
      mode == Mode::Existing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
    sqlite3_close(db_);
    throw StateDatabaseError("cannot open " + path.string() + ": " + message, code);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Each request opens the state once, for a read and a write or two: checkpointing and removing
  // the log as each closed cost four syncs a write, for commits that need none (below). The
  // log stays, and the connection that grew it past kCheckpointFrames empties it.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  int persistLog = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persistLog);
  sqlite3_wal_hook(db_, &StateDatabase::noteLogFrames, this);
  try {
    // A commit survives the process that made it being killed at any point; what a power cut
    // may take back is at worst a base, which makes a conflict of a sync, never a loss.
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

StateDatabase::~StateDatabase() {
  if (framesInLog_ >= kCheckpointFrames) {
    // Waits for nobody: while another process uses the state, a later close empties it.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close(db_);
}

int StateDatabase::noteLogFrames(void* database, sqlite3* /*db*/, const char* /*name*/,
                                 int frames) {
  static_cast<StateDatabase*>(database)->framesInLog_ = frames;
  return SQLITE_OK;
}

void StateDatabase::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw StateDatabaseError("the device state refused a statement: " + text,
                             sqlite3_extended_errcode(db_));
  }
}

StateWriteTransaction::StateWriteTransaction(StateDatabase& database) : database_(database) {
  database_.exec("BEGIN IMMEDIATE");
}

StateWriteTransaction::~StateWriteTransaction() {
  if (!open_) return;
  try {
    database_.exec("ROLLBACK");
  } catch (const StateDatabaseError&) {
    // The connection rolls back when it closes.
  }
}

void StateWriteTransaction::commit() {
  database_.exec("COMMIT");
  open_ = false;
}
