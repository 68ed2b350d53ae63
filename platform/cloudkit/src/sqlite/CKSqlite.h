#pragma once
// A thin RAII layer over SQLite: a connection and prepared statements whose values are
// always bound parameters, never text spliced into SQL.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CKSqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CKSqliteStatement {
 public:
  CKSqliteStatement(sqlite3* db, std::string_view sql);
  CKSqliteStatement(const CKSqliteStatement&) = delete;
  CKSqliteStatement& operator=(const CKSqliteStatement&) = delete;
  ~CKSqliteStatement();

  CKSqliteStatement& bind(int index, std::string_view text);
  CKSqliteStatement& bind(int index, std::int64_t value);
  CKSqliteStatement& bind(int index, double value);
  // Bytes, copied into the statement.
  CKSqliteStatement& bind(int index, std::span<const std::uint8_t> bytes);
  CKSqliteStatement& bindNull(int index);

  // True while there is a row; false when done. Throws CKSqliteError on failure.
  bool step();
  void run() { step(); }
  void reset();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::optional<std::string> text(int column) const;
  std::optional<std::vector<std::uint8_t>> bytes(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class CKSqliteConnection {
 public:
  // Opens (creating) the database and sets it up for several processes at once.
  explicit CKSqliteConnection(const std::filesystem::path& path);
  CKSqliteConnection(const CKSqliteConnection&) = delete;
  CKSqliteConnection& operator=(const CKSqliteConnection&) = delete;
  ~CKSqliteConnection();

  void exec(const char* sql);
  CKSqliteStatement prepare(std::string_view sql) { return {db_, sql}; }
  sqlite3* handle() const { return db_; }

  // Makes every commit so far durable. Commits do not sync by themselves; a writer calls this
  // after its commit, and before it reports the write done. Throws CKSqliteError on failure.
  void syncLog() const;
  // Checkpoints the log once it holds kCheckpointFrames; called between operations, outside
  // the writers' turns, when no statement of the connection is active any more.
  void checkpointIfGrown();

  // The log is kept between processes: each process's first connection reads what the log
  // holds to rebuild its index, so it is checkpointed once it holds this many frames (pages).
  static constexpr int kCheckpointFrames = 128;

 private:
  static int noteLogFrames(void* connection, sqlite3* db, const char* name, int frames);

  std::filesystem::path logPath_;
  sqlite3* db_ = nullptr;
  // The log's frames after this connection's last commit (SQLite's log hook).
  mutable int framesInLog_ = 0;
};

// A transaction that rolls back unless committed.
class CKSqliteTransaction {
 public:
  enum class Kind { Read, Write };
  CKSqliteTransaction(CKSqliteConnection& connection, Kind kind);
  CKSqliteTransaction(const CKSqliteTransaction&) = delete;
  CKSqliteTransaction& operator=(const CKSqliteTransaction&) = delete;
  ~CKSqliteTransaction();
  void commit();

 private:
  CKSqliteConnection& connection_;
  bool open_ = true;
};
