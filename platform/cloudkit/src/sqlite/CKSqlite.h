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
#include <unordered_map>
#include <vector>

class CKSqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Statements a connection compiled before and keeps for the next use of the same SQL: a
// request prepares some seventy, most of them more than once, and compiling one costs tens of
// microseconds. An idle statement is reset and holds no bound value.
class CKSqliteStatementCache {
 public:
  CKSqliteStatementCache() = default;
  CKSqliteStatementCache(const CKSqliteStatementCache&) = delete;
  CKSqliteStatementCache& operator=(const CKSqliteStatementCache&) = delete;
  ~CKSqliteStatementCache();

  // An idle statement of `sql`, or nullptr.
  sqlite3_stmt* take(std::string_view sql);
  // `statement`, compiled from `sql`, is idle again.
  void keep(std::string sql, sqlite3_stmt* statement);
  // Finalizes every idle statement; before the connection closes.
  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const {
      return std::hash<std::string_view>{}(sql);
    }
  };
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle_;
};

class CKSqliteStatement {
 public:
  // Compiled for this use only, or taken from `cache` and given back to it when done.
  CKSqliteStatement(sqlite3* db, std::string_view sql, CKSqliteStatementCache* cache = nullptr);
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
  CKSqliteStatementCache* cache_;
  std::string sql_;  // what it goes back to the cache as
};

class CKSqliteConnection {
 public:
  // Opens (creating) the database and sets it up for several processes at once.
  explicit CKSqliteConnection(const std::filesystem::path& path);
  CKSqliteConnection(const CKSqliteConnection&) = delete;
  CKSqliteConnection& operator=(const CKSqliteConnection&) = delete;
  ~CKSqliteConnection();

  void exec(const char* sql);
  CKSqliteStatement prepare(std::string_view sql) { return {db_, sql, &statements_}; }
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
  CKSqliteStatementCache statements_;  // cleared before the connection closes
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
