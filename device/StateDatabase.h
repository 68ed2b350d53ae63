#pragma once
// The little of SQLite the state store needs: a connection, statements whose values are
// always bound, and a write transaction. Every failure is a StateDatabaseError that says
// whether the file itself is damaged (or no database at all).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class StateDatabaseError : public std::runtime_error {
 public:
  StateDatabaseError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  // Corrupt, or not a database: nothing in it can be trusted.
  bool isDamage() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
  }

 private:
  int code_;
};

class StateStatement {
 public:
  StateStatement(sqlite3* db, std::string_view sql);
  StateStatement(const StateStatement&) = delete;
  StateStatement& operator=(const StateStatement&) = delete;
  ~StateStatement();

  StateStatement& bind(int index, std::string_view text);
  StateStatement& bind(int index, std::int64_t value);
  // True while there is a row.
  bool step();
  std::int64_t integer(int column) const;
  std::optional<std::string> text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class StateDatabase {
 public:
  // Existing fails when there is no database file; Create makes it. Both open it for
  // writing, so that a reader can roll back what a killed writer left.
  enum class Mode { Existing, Create };
  StateDatabase(const std::filesystem::path& path, Mode mode);
  StateDatabase(const StateDatabase&) = delete;
  StateDatabase& operator=(const StateDatabase&) = delete;
  ~StateDatabase();

  void exec(const char* sql);
  StateStatement prepare(std::string_view sql) { return {db_, sql}; }

  // The log stays between processes and is emptied once it holds this many pages.
  static constexpr int kCheckpointFrames = 64;

 private:
  static int noteLogFrames(void* database, sqlite3* db, const char* name, int frames);

  sqlite3* db_ = nullptr;
  int framesInLog_ = 0;  // after this connection's last commit
};

// A write transaction, taken up front so that writers of several processes wait their turn;
// rolled back unless committed.
class StateWriteTransaction {
 public:
  explicit StateWriteTransaction(StateDatabase& database);
  StateWriteTransaction(const StateWriteTransaction&) = delete;
  StateWriteTransaction& operator=(const StateWriteTransaction&) = delete;
  ~StateWriteTransaction();
  void commit();

 private:
  StateDatabase& database_;
  bool open_ = true;
};
