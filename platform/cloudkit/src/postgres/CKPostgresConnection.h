#pragma once
// One connection to the cloud server, over libpq. Every value travels as a bound parameter;
// SQL text is always a constant of ours. Each statement is sent and awaited with a deadline of
// our own (poll on the socket), on top of the keepalives and TCP timeout the connection is
// opened with, so that neither a silent network nor a hung server holds a caller for long.
// A failure is thrown as a CKPostgresFailure carrying the CKError it stands for.

#include <CloudKit/CKError.h>
#include <Foundation/NSError.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/CKPostgresTarget.h"

class CKPostgresFailure : public std::runtime_error {
 public:
  explicit CKPostgresFailure(NSError error)
      : std::runtime_error(error.localizedDescription()), error_(std::move(error)) {}
  const NSError& error() const { return error_; }

 private:
  NSError error_;
};

// SQLSTATEs our own server functions raise.
inline constexpr std::string_view kCKQuotaExceededState = "GSQ01";
inline constexpr std::string_view kCKNoAccountState = "GSA01";
inline constexpr std::string_view kCKReferenceState = "GSR01";

// The session settings around a statement whose commit need not wait for the disk (or a
// standby): a later commit that waits makes it durable too.
inline constexpr const char* kCKPostgresCommitLater = "SET synchronous_commit = off";
inline constexpr const char* kCKPostgresCommitAsUsual = "RESET synchronous_commit";

// A statement's parameters, in order ($1, $2, ...). Text and numbers are sent as text; bytes
// as binary, without a copy (the bytes must outlive the call).
class CKPostgresParams {
 public:
  CKPostgresParams& text(std::string_view value);
  CKPostgresParams& optionalText(const std::optional<std::string>& value);
  CKPostgresParams& integer(std::int64_t value);
  // Exactly, as the shortest text that reads back as the same double.
  CKPostgresParams& real(double value);
  CKPostgresParams& null();
  // A text[] or bigint[] value, sent in the server's text form.
  CKPostgresParams& textArray(const std::vector<std::string>& values);
  CKPostgresParams& integerArray(const std::vector<std::int64_t>& values);
  CKPostgresParams& bytes(std::span<const std::uint8_t> value);

  int count() const { return static_cast<int>(kinds_.size()); }
  // Pointers into the values above, valid until the next change.
  struct Arrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };
  Arrays arrays() const;

 private:
  enum class Kind { Text, Null, Bytes };
  std::vector<Kind> kinds_;
  std::vector<std::string> texts_;
  std::vector<std::span<const std::uint8_t>> bytes_;
};

struct CKPostgresResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};

// The rows of one statement.
class CKPostgresRows {
 public:
  explicit CKPostgresRows(std::unique_ptr<PGresult, CKPostgresResultDeleter> result)
      : result_(std::move(result)) {}
  int count() const { return PQntuples(result_.get()); }
  bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string text(int row, int column) const;
  std::optional<std::string> optionalText(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  double real(int row, int column) const;
  // A value of a result asked for in binary.
  std::span<const std::uint8_t> bytes(int row, int column) const;

 private:
  std::unique_ptr<PGresult, CKPostgresResultDeleter> result_;
};

// One statement of a pipeline (CKPostgresConnection::pipeline).
struct CKPostgresStatement {
  const char* sql;
  CKPostgresParams params;
  bool binaryResults = false;
};

// What one statement of a pipeline came to: its rows, or the failure it met.
class CKPostgresOutcome {
 public:
  explicit CKPostgresOutcome(CKPostgresRows rows) : rows_(std::move(rows)) {}
  explicit CKPostgresOutcome(CKPostgresFailure failure) : failure_(std::move(failure)) {}
  bool failed() const { return failure_.has_value(); }
  // Its rows; throws its failure.
  const CKPostgresRows& rows() const {
    if (failure_) throw *failure_;
    return *rows_;
  }
  CKPostgresRows takeRows() {
    if (failure_) throw *failure_;
    return std::move(*rows_);
  }

 private:
  std::optional<CKPostgresRows> rows_;
  std::optional<CKPostgresFailure> failure_;
};

class CKPostgresConnection {
 public:
  // How long a statement may take before the connection is given up. The server cancels a
  // statement itself after kStatementTimeout; the margin covers its reply.
  static constexpr auto kStatementTimeout = std::chrono::seconds(30);
  static constexpr auto kReplyDeadline = kStatementTimeout + std::chrono::seconds(15);
  // How long a statement waits for a lock another session holds (another device's change of
  // the account, at most a statement long) before it fails with a cloud error.
  static constexpr auto kLockTimeout = std::chrono::seconds(5);
  // How long sending may make no progress before the connection is given up.
  static constexpr auto kSendStall = std::chrono::seconds(10);

  // Connects to `database` on the server `target` names, as its account. Throws.
  CKPostgresConnection(const CKPostgresTarget& target, const std::string& database);
  CKPostgresConnection(const CKPostgresConnection&) = delete;
  CKPostgresConnection& operator=(const CKPostgresConnection&) = delete;
  ~CKPostgresConnection();

  // Runs one statement; its rows (none for commands). Throws.
  CKPostgresRows exec(const char* sql, const CKPostgresParams& params = {},
                      bool binaryResults = false);
  // Sends `statements` at once and then reads what each came to: one round trip for them
  // all (libpq's pipeline mode). A Sync follows each, so each is a transaction of its own, as
  // with exec, and one that fails keeps none of those after it from running. Throws only when
  // the connection itself fails, which gives it up.
  std::vector<CKPostgresOutcome> pipeline(std::span<const CKPostgresStatement> statements);
  // Runs a statement without parameters that may hold several commands (schema changes).
  void execScript(const char* sql);

  // Starts a statement whose rows come one at a time (single-row mode); read them with
  // nextRow until it returns none. Throws.
  void startRows(const char* sql, const CKPostgresParams& params, bool binaryResults);
  std::optional<CKPostgresRows> nextRow();

  // Whether the connection can take another statement: open, outside any transaction, and
  // not given up after a failure.
  bool reusable() const;
  // Whether the server has closed the connection while it sat idle (a restart, a timeout).
  bool closedWhileIdle();
  // Gives the connection up: it is not reusable any more (a session setting that could not
  // be put back, say).
  void abandon() { broken_ = true; }

  // The role this connection logs in as, the server's host and port.
  std::string user() const;
  std::string host() const;
  std::string port() const;
  PGconn* handle() const { return connection_.get(); }

  // `name` quoted as an SQL identifier, for the few statements (role and database DDL) that
  // cannot take parameters.
  std::string quoteIdentifier(std::string_view name) const;

 private:
  struct ConnectionDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };

  void send(const char* sql, const CKPostgresParams& params, bool binaryResults);
  void flushUntil(std::chrono::steady_clock::time_point deadline);
  void awaitResult(std::chrono::steady_clock::time_point deadline);
  // The results of the statement being read, up to libpq's end of them: the first failure,
  // or else the last result.
  std::unique_ptr<PGresult, CKPostgresResultDeleter> collect(
      std::chrono::steady_clock::time_point deadline);
  // The error a failed result stands for; marks the connection broken when it cannot go on.
  NSError failureOf(const PGresult* result);
  [[noreturn]] void fail(const PGresult* result) { throw CKPostgresFailure(failureOf(result)); }
  [[noreturn]] void lost(const std::string& what);
  // A commit the server reported done with a warning that no standby may have it is a
  // failure: the server's own answer says it may not survive a failover.
  static void receiveNotice(void* self, const PGresult* notice);
  void failIfUnreplicated();

  CKPostgresTarget target_;
  std::unique_ptr<PGconn, ConnectionDeleter> connection_;
  bool broken_ = false;
  bool inRows_ = false;
  bool unreplicatedCommit_ = false;
};

// Runs `work` between BEGIN and COMMIT; a failure rolls back (when the connection still
// can) and is thrown on.
template <class Work>
auto CKPostgresTransaction(CKPostgresConnection& connection, const char* begin, Work&& work) {
  connection.exec(begin);
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      connection.exec("COMMIT");
    } else {
      auto result = work();
      connection.exec("COMMIT");
      return result;
    }
  } catch (...) {
    if (PQstatus(connection.handle()) == CONNECTION_OK &&
        PQtransactionStatus(connection.handle()) != PQTRANS_IDLE) {
      try {
        connection.exec("ROLLBACK");
      } catch (const CKPostgresFailure&) {
        // The connection is given up; the first failure is the one to report.
      }
    }
    throw;
  }
}
