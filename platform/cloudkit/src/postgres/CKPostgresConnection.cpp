#include "postgres/CKPostgresConnection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// libpq's message on one line: its lines and indents become single spaces.
std::string trimmed(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == '\n' || c == '\t' || c == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// What a refused connection attempt stands for. libpq and the server word these in English:
// the app never sets a locale, and the server's cluster is made with the C locale.
CKErrorCode connectFailureCode(const std::string& message) {
  // Before the account checks: the refusal of a role's session beyond its limit names the role.
  if (contains(message, "too many connections")) return CKErrorCode::ServiceUnavailable;
  if (contains(message, "password authentication failed") ||
      contains(message, "no password supplied") || contains(message, "SCRAM") ||
      contains(message, "authentication failed") || contains(message, "role \"")) {
    return CKErrorCode::NotAuthenticated;
  }
  if (contains(message, "permission denied")) return CKErrorCode::PermissionFailure;
  if (contains(message, "database \"") && contains(message, "does not exist")) {
    return CKErrorCode::BadContainer;
  }
  if (contains(message, "starting up") || contains(message, "shutting down") ||
      contains(message, "in recovery") || contains(message, "too many") ||
      contains(message, "read-only") || contains(message, "hot standby") ||
      contains(message, "remaining connection slots")) {
    return CKErrorCode::ServiceUnavailable;
  }
  if (contains(message, "timeout expired")) return CKErrorCode::NetworkFailure;
  return CKErrorCode::NetworkUnavailable;
}

// What a failed statement stands for, by its SQLSTATE; none: the connection itself failed.
CKErrorCode statementFailureCode(const char* state) {
  if (state == nullptr) return CKErrorCode::NetworkFailure;
  const std::string_view code = state;
  if (code == kCKQuotaExceededState) return CKErrorCode::QuotaExceeded;
  if (code == kCKNoAccountState) return CKErrorCode::NotAuthenticated;
  if (code == kCKReferenceState) return CKErrorCode::ReferenceViolation;
  if (code == "23505") return CKErrorCode::ServerRecordChanged;
  if (code == "54000") return CKErrorCode::LimitExceeded;
  if (code == "22023") return CKErrorCode::InvalidArguments;
  if (code.starts_with("08")) return CKErrorCode::NetworkFailure;
  if (code.starts_with("57") || code.starts_with("53") || code.starts_with("40") ||
      code == "55P03") {
    // Shutdown, restart, statement timeout, lack of resources (the disk guard's 53100 too),
    // serialisation, a lock held too long: try later.
    return CKErrorCode::ServiceUnavailable;
  }
  if (code == "42501" || code.starts_with("28")) return CKErrorCode::PermissionFailure;
  return CKErrorCode::InternalError;
}

// Whether the server has ended the session with this error.
bool endsSession(const char* state) {
  if (state == nullptr) return true;
  const std::string_view code = state;
  return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03";
}

constexpr std::string_view kLockNotAvailableState = "55P03";

std::string describe(CKErrorCode code, const std::string& detail) {
  switch (code) {
    case CKErrorCode::NetworkUnavailable:
      return "The cloud server cannot be reached: " + detail;
    case CKErrorCode::NetworkFailure:
      return "The connection to the cloud server failed: " + detail;
    case CKErrorCode::ServiceUnavailable:
      return "The cloud server is unavailable: " + detail;
    case CKErrorCode::NotAuthenticated:
      return "The cloud server did not accept the account: " + detail;
    case CKErrorCode::QuotaExceeded:
      return "The account's cloud storage is full: " + detail;
    default:
      return "The cloud server refused the request: " + detail;
  }
}

// The server options ("-c NAME=VALUE ...") a connection URL sets, if any.
std::string optionsOf(const std::string& url) {
  struct Free {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
  };
  const std::unique_ptr<PQconninfoOption, Free> parsed(PQconninfoParse(url.c_str(), nullptr));
  if (!parsed) return {};
  for (const auto* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "options" && option->val != nullptr) {
      return option->val;
    }
  }
  return {};
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

CKPostgresParams& CKPostgresParams::text(std::string_view value) {
  kinds_.push_back(Kind::Text);
  texts_.emplace_back(value);
  bytes_.emplace_back();
  return *this;
}

CKPostgresParams& CKPostgresParams::optionalText(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

CKPostgresParams& CKPostgresParams::integer(std::int64_t value) {
  return text(std::to_string(value));
}

namespace {

// An array value in the server's text form: each element quoted, with quotes and backslashes
// escaped, so that no element can end the array or reach the next one.
std::string arrayLiteral(const std::vector<std::string>& elements, bool quoted) {
  std::string literal = "{";
  for (const auto& element : elements) {
    if (literal.size() > 1) literal += ',';
    if (!quoted) {
      literal += element;
      continue;
    }
    literal += '"';
    for (const char c : element) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  return literal + "}";
}

}  // namespace

CKPostgresParams& CKPostgresParams::textArray(const std::vector<std::string>& values) {
  return text(arrayLiteral(values, true));
}

CKPostgresParams& CKPostgresParams::integerArray(const std::vector<std::int64_t>& values) {
  std::vector<std::string> elements;
  elements.reserve(values.size());
  for (const auto value : values) elements.push_back(std::to_string(value));
  return text(arrayLiteral(elements, false));
}

CKPostgresParams& CKPostgresParams::real(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(std::begin(buffer), std::end(buffer), value);
  return text(std::string_view(
      buffer, error == std::errc() ? static_cast<std::size_t>(end - std::begin(buffer)) : 0));
}

CKPostgresParams& CKPostgresParams::null() {
  kinds_.push_back(Kind::Null);
  texts_.emplace_back();
  bytes_.emplace_back();
  return *this;
}

CKPostgresParams& CKPostgresParams::bytes(std::span<const std::uint8_t> value) {
  kinds_.push_back(Kind::Bytes);
  texts_.emplace_back();
  bytes_.push_back(value);
  return *this;
}

CKPostgresParams::Arrays CKPostgresParams::arrays() const {
  Arrays arrays;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    switch (kinds_[i]) {
      case Kind::Text:
        arrays.values.push_back(texts_[i].c_str());
        arrays.lengths.push_back(0);
        arrays.formats.push_back(0);
        break;
      case Kind::Null:
        arrays.values.push_back(nullptr);
        arrays.lengths.push_back(0);
        arrays.formats.push_back(0);
        break;
      case Kind::Bytes:
        // A non-null pointer even for no bytes: an empty value is not NULL.
        arrays.values.push_back(
            bytes_[i].empty() ? "" : reinterpret_cast<const char*>(bytes_[i].data()));
        arrays.lengths.push_back(static_cast<int>(bytes_[i].size()));
        arrays.formats.push_back(1);
        break;
    }
  }
  return arrays;
}

std::string CKPostgresRows::text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::optional<std::string> CKPostgresRows::optionalText(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t CKPostgresRows::integer(int row, int column) const {
  const auto value = text(row, column);
  std::int64_t number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

double CKPostgresRows::real(int row, int column) const {
  return std::strtod(PQgetvalue(result_.get(), row, column), nullptr);
}

std::span<const std::uint8_t> CKPostgresRows::bytes(int row, int column) const {
  return {reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_.get(), row, column)),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

CKPostgresConnection::CKPostgresConnection(const CKPostgresTarget& target,
                                           const std::string& database)
    : target_(target) {
  // The session's settings go with the login, so that they cost no round trip of their own;
  // after the URL's, so that it may add to them but not lift them.
  const auto milliseconds = [](auto duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  const std::string options = optionsOf(target.url()) +
                              " -c statement_timeout=" + milliseconds(kStatementTimeout) +
                              " -c lock_timeout=" + milliseconds(kLockTimeout);
  // Ours first, so that the URL may override them; the database last, so that it may not.
  std::vector<const char*> keywords{"connect_timeout",     "keepalives",       "keepalives_idle",
                                    "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                    "application_name",    "dbname",           "options"};
  std::vector<const char*> values{
      "10", "1", "3", "2", "3", "10000", "GameShell", target.url().c_str(), options.c_str()};
  if (!database.empty()) {
    keywords.push_back("dbname");
    values.push_back(database.c_str());
  }
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  connection_.reset(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (!connection_) {
    throw CKPostgresFailure(
        CKErrorMake(CKErrorCode::InternalError, "No memory for a cloud server connection"));
  }
  if (PQstatus(connection_.get()) != CONNECTION_OK) {
    const auto message = target_.scrub(trimmed(PQerrorMessage(connection_.get())));
    const auto code = connectFailureCode(message);
    throw CKPostgresFailure(CKErrorMake(code, describe(code, message)));
  }
  // The server's notices (a shutdown's warning, say) would go to stderr past the app's log;
  // what matters of them reaches the caller as the failure that follows. One matters though
  // no failure follows: a commit whose wait for the standby was cut short.
  PQsetNoticeReceiver(connection_.get(), &CKPostgresConnection::receiveNotice, this);
  if (PQsetnonblocking(connection_.get(), 1) != 0) lost("cannot make the connection non-blocking");
}

CKPostgresConnection::~CKPostgresConnection() = default;

void CKPostgresConnection::send(const char* sql, const CKPostgresParams& params,
                                bool binaryResults) {
  if (broken_) lost("the connection was given up after a failure");
  const auto arrays = params.arrays();
  if (PQsendQueryParams(connection_.get(), sql, params.count(), nullptr, arrays.values.data(),
                        arrays.lengths.data(), arrays.formats.data(), binaryResults ? 1 : 0) == 0) {
    lost(PQerrorMessage(connection_.get()));
  }
}

void CKPostgresConnection::flushUntil(Clock::time_point deadline) {
  while (true) {
    const int flushed = PQflush(connection_.get());
    if (flushed == 0) return;
    if (flushed < 0) lost(PQerrorMessage(connection_.get()));
    // The server reads a statement whole before it runs it, so while one is being sent it
    // takes data steadily: a socket that stays full is a dead link, given up on sooner than
    // the kernel would where the server's window is closed.
    const auto stalledAt = std::min(deadline, Clock::now() + kSendStall);
    pollfd waiting{PQsocket(connection_.get()), POLLIN | POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, millisecondsUntil(stalledAt));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) lost(std::strerror(errno));
    if (ready == 0 && Clock::now() >= stalledAt) lost("the server took no data for too long");
    if ((waiting.revents & POLLIN) != 0 && PQconsumeInput(connection_.get()) == 0) {
      lost(PQerrorMessage(connection_.get()));
    }
  }
}

void CKPostgresConnection::awaitResult(Clock::time_point deadline) {
  while (PQisBusy(connection_.get()) != 0) {
    pollfd waiting{PQsocket(connection_.get()), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) lost(std::strerror(errno));
    if (ready == 0 && Clock::now() >= deadline) lost("the server did not answer in time");
    if (ready > 0 && PQconsumeInput(connection_.get()) == 0) {
      lost(PQerrorMessage(connection_.get()));
    }
  }
}

std::unique_ptr<PGresult, CKPostgresResultDeleter> CKPostgresConnection::collect(
    Clock::time_point deadline) {
  std::unique_ptr<PGresult, CKPostgresResultDeleter> kept;
  while (true) {
    awaitResult(deadline);
    std::unique_ptr<PGresult, CKPostgresResultDeleter> result(PQgetResult(connection_.get()));
    if (!result) break;
    // The first failure is the one that counts; otherwise the last result.
    if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(result);
  }
  if (!kept) lost(PQerrorMessage(connection_.get()));
  return kept;
}

CKPostgresRows CKPostgresConnection::exec(const char* sql, const CKPostgresParams& params,
                                          bool binaryResults) {
  const auto deadline = Clock::now() + kReplyDeadline;
  send(sql, params, binaryResults);
  flushUntil(deadline);
  auto kept = collect(deadline);
  const auto status = PQresultStatus(kept.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(kept.get());
  failIfUnreplicated();
  return CKPostgresRows(std::move(kept));
}

std::vector<CKPostgresOutcome> CKPostgresConnection::pipeline(
    std::span<const CKPostgresStatement> statements) {
  const auto deadline = Clock::now() + kReplyDeadline;
  if (broken_) lost("the connection was given up after a failure");
  if (PQenterPipelineMode(connection_.get()) == 0) lost(PQerrorMessage(connection_.get()));
  // Whatever goes wrong from here on leaves the connection mid-pipeline: lost() gives it up.
  for (const auto& statement : statements) {
    send(statement.sql, statement.params, statement.binaryResults);
    if (PQpipelineSync(connection_.get()) == 0) lost(PQerrorMessage(connection_.get()));
  }
  flushUntil(deadline);
  std::vector<CKPostgresOutcome> outcomes;
  outcomes.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto kept = collect(deadline);
    const auto status = PQresultStatus(kept.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      outcomes.emplace_back(CKPostgresRows(std::move(kept)));
    } else {
      auto failure = CKPostgresFailure(failureOf(kept.get()));
      // The session is over: the rest of the pipeline will never be answered.
      if (broken_) throw failure;
      outcomes.emplace_back(std::move(failure));
    }
    // Then the statement's Sync, which ends its transaction.
    awaitResult(deadline);
    const std::unique_ptr<PGresult, CKPostgresResultDeleter> sync(PQgetResult(connection_.get()));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
      lost("the server's answers did not follow the statements sent");
    }
  }
  if (PQexitPipelineMode(connection_.get()) == 0) lost(PQerrorMessage(connection_.get()));
  failIfUnreplicated();
  return outcomes;
}

void CKPostgresConnection::execScript(const char* sql) {
  const auto deadline = Clock::now() + kReplyDeadline;
  if (broken_) lost("the connection was given up after a failure");
  if (PQsendQuery(connection_.get(), sql) == 0) lost(PQerrorMessage(connection_.get()));
  flushUntil(deadline);
  std::unique_ptr<PGresult, CKPostgresResultDeleter> failed;
  while (true) {
    awaitResult(deadline);
    std::unique_ptr<PGresult, CKPostgresResultDeleter> result(PQgetResult(connection_.get()));
    if (!result) break;
    const auto status = PQresultStatus(result.get());
    if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      failed = std::move(result);
    }
  }
  if (failed) fail(failed.get());
  failIfUnreplicated();
}

void CKPostgresConnection::startRows(const char* sql, const CKPostgresParams& params,
                                     bool binaryResults) {
  send(sql, params, binaryResults);
  inRows_ = true;
  if (PQsetSingleRowMode(connection_.get()) == 0) lost("cannot read rows one at a time");
  flushUntil(Clock::now() + kReplyDeadline);
}

std::optional<CKPostgresRows> CKPostgresConnection::nextRow() {
  const auto deadline = Clock::now() + kReplyDeadline;
  awaitResult(deadline);
  std::unique_ptr<PGresult, CKPostgresResultDeleter> result(PQgetResult(connection_.get()));
  if (!result) lost(PQerrorMessage(connection_.get()));
  if (PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE) return CKPostgresRows(std::move(result));
  // The end of the rows, or a failure: either way the statement is over once libpq says so.
  while (true) {
    awaitResult(deadline);
    std::unique_ptr<PGresult, CKPostgresResultDeleter> rest(PQgetResult(connection_.get()));
    if (!rest) break;
  }
  inRows_ = false;
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) fail(result.get());
  failIfUnreplicated();
  return std::nullopt;
}

bool CKPostgresConnection::reusable() const {
  return !broken_ && !inRows_ && PQstatus(connection_.get()) == CONNECTION_OK &&
         PQpipelineStatus(connection_.get()) == PQ_PIPELINE_OFF &&
         PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
}

bool CKPostgresConnection::closedWhileIdle() {
  if (!reusable()) return true;
  pollfd waiting{PQsocket(connection_.get()), POLLIN, 0};
  // An idle connection of ours is sent nothing; whatever comes is the server saying goodbye
  // (a shutdown, a terminated session) or the end of the stream.
  return ::poll(&waiting, 1, 0) != 0;
}

std::string CKPostgresConnection::user() const {
  return PQuser(connection_.get());
}

std::string CKPostgresConnection::host() const {
  return PQhost(connection_.get());
}

std::string CKPostgresConnection::port() const {
  return PQport(connection_.get());
}

std::string CKPostgresConnection::quoteIdentifier(std::string_view name) const {
  char* quoted = PQescapeIdentifier(connection_.get(), name.data(), name.size());
  if (quoted == nullptr) {
    throw CKPostgresFailure(CKErrorMake(CKErrorCode::InvalidArguments,
                                        "\"" + std::string(name) + "\" cannot be a name"));
  }
  std::string result = quoted;
  PQfreemem(quoted);
  return result;
}

NSError CKPostgresConnection::failureOf(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string message = primary != nullptr ? primary : trimmed(PQresultErrorMessage(result));
  if (message.empty()) message = trimmed(PQerrorMessage(connection_.get()));
  if (state != nullptr && std::string_view(state) == kLockNotAvailableState) {
    message =
        "another change of the account holds what this one needs (" + message + "); try again";
  }
  if (endsSession(state) || PQstatus(connection_.get()) != CONNECTION_OK) broken_ = true;
  const auto code =
      broken_ && state == nullptr ? CKErrorCode::NetworkFailure : statementFailureCode(state);
  return CKErrorMake(code, describe(code, target_.scrub(message)));
}

void CKPostgresConnection::receiveNotice(void* self, const PGresult* notice) {
  // A wait cancelled (a timeout, a cancel request) or ended by a shutdown: the commit stands
  // on this server alone and a failover may lose it. The server words this in English.
  const char* detail = PQresultErrorField(notice, PG_DIAG_MESSAGE_DETAIL);
  if (detail != nullptr && std::strstr(detail, "might not have been replicated") != nullptr) {
    static_cast<CKPostgresConnection*>(self)->unreplicatedCommit_ = true;
  }
}

void CKPostgresConnection::failIfUnreplicated() {
  if (!unreplicatedCommit_) return;
  unreplicatedCommit_ = false;
  // The server that took it is in trouble: the next operation connects anew.
  broken_ = true;
  throw CKPostgresFailure(
      CKErrorMake(CKErrorCode::ServiceUnavailable,
                  describe(CKErrorCode::ServiceUnavailable,
                           "the change may not have reached a standby server, so it may be lost")));
}

void CKPostgresConnection::lost(const std::string& what) {
  broken_ = true;
  throw CKPostgresFailure(
      CKErrorMake(CKErrorCode::NetworkFailure,
                  describe(CKErrorCode::NetworkFailure, target_.scrub(trimmed(what)))));
}
