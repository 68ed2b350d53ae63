// The floor an upload to the cloud server is measured against: a plain libpq client doing the
// upload's work once, on one connection. It logs in (a password login, as an account does),
// looks up the newest save of the name, and in one transaction streams the save's and the
// screenshot's bytes into 1 MiB bytea chunks with their size and SHA-256 taken on the way,
// stores their two records and removes the older records of the name; then it commits. Each
// statement is sent and awaited in turn. Its tables are its own, in a database of its own.
//
// Usage: server_floor --setup ADMIN_URL DATABASE    makes DATABASE and the floor's tables
//        server_floor ADMIN_URL DATABASE NAME SAVE SCREENSHOT

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20U;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "server_floor: %s\n", what.c_str());
  std::exit(1);
}

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

Connection connect(const char* url, const char* database) {
  const std::array<const char*, 3> keywords{"dbname", "dbname", nullptr};
  const std::array<const char*, 3> values{url, database, nullptr};
  Connection connection(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    fail(std::string("cannot connect: ") +
         (connection ? PQerrorMessage(connection.get()) : "out of memory"));
  }
  return connection;
}

// One statement with text parameters, and at most one binary one (the last, when `bytes`).
Result run(PGconn* connection, const char* sql, std::vector<std::string> texts,
           std::string_view bytes = {}, bool withBytes = false) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const auto& text : texts) {
    values.push_back(text.c_str());
    lengths.push_back(0);
    formats.push_back(0);
  }
  if (withBytes) {
    values.push_back(bytes.empty() ? "" : bytes.data());
    lengths.push_back(static_cast<int>(bytes.size()));
    formats.push_back(1);
  }
  Result result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr,
                             values.data(), lengths.data(), formats.data(), 0));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    fail(std::string(sql) + ": " + PQerrorMessage(connection));
  }
  return result;
}

void setUp(const char* url, const char* database) {
  {
    const Connection admin = connect(url, "postgres");
    const Result exists(PQexecParams(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", 1,
                                     nullptr, &database, nullptr, nullptr, 0));
    if (PQntuples(exists.get()) == 0) {
      char* name = PQescapeIdentifier(admin.get(), database, std::strlen(database));
      run(admin.get(), ("CREATE DATABASE " + std::string(name)).c_str(), {});
      PQfreemem(name);
    }
  }
  const Connection connection = connect(url, database);
  run(connection.get(),
      "CREATE TABLE IF NOT EXISTS floor_records (id bigserial PRIMARY KEY, record_type text NOT "
      "NULL, file_name text NOT NULL, created double precision NOT NULL DEFAULT "
      "extract(epoch FROM clock_timestamp()), file_hash text)",
      {});
  run(connection.get(),
      "CREATE INDEX IF NOT EXISTS floor_records_by_name ON floor_records (record_type, file_name, "
      "created)",
      {});
  run(connection.get(),
      "CREATE TABLE IF NOT EXISTS floor_assets (id bigserial PRIMARY KEY, record bigint NOT NULL "
      "REFERENCES floor_records ON DELETE CASCADE, size bigint, sha256 text)",
      {});
  run(connection.get(),
      "CREATE TABLE IF NOT EXISTS floor_chunks (asset bigint NOT NULL REFERENCES floor_assets ON "
      "DELETE CASCADE, seq integer NOT NULL, bytes bytea NOT NULL, PRIMARY KEY (asset, seq))",
      {});
  // Stored as they come, as the store's chunks are: compressing them is time spent for nothing.
  run(connection.get(), "ALTER TABLE floor_chunks ALTER COLUMN bytes SET STORAGE EXTERNAL", {});
}

std::string hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4U];
    text += kDigits[digest[i] & 0x0FU];
  }
  return text;
}

struct Stored {
  std::string record;
  std::string sha256;
};

// Stores one file as a record of `type` with its asset.
Stored storeFile(PGconn* connection, const char* type, const char* name, const char* path,
                 std::vector<char>& buffer) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
  const Result record = run(
      connection, "INSERT INTO floor_records (record_type, file_name) VALUES ($1, $2) RETURNING id",
      {type, name});
  const std::string recordId = PQgetvalue(record.get(), 0, 0);
  const Result asset =
      run(connection, "INSERT INTO floor_assets (record) VALUES ($1) RETURNING id", {recordId});
  const std::string assetId = PQgetvalue(asset.get(), 0, 0);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                       &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  long long size = 0;
  for (int seq = 0;; ++seq) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t count = ::read(file, buffer.data() + filled, buffer.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) fail(std::string("cannot read ") + path);
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
    }
    if (filled == 0 && seq > 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), filled);
    size += static_cast<long long>(filled);
    run(connection, "INSERT INTO floor_chunks (asset, seq, bytes) VALUES ($1, $2, $3)",
        {assetId, std::to_string(seq)}, std::string_view(buffer.data(), filled), true);
    if (filled < buffer.size()) break;
  }
  ::close(file);
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes.data(), &length);
  const std::string sha256 = hex(bytes.data(), length);
  run(connection, "UPDATE floor_assets SET size = $2, sha256 = $3 WHERE id = $1",
      {assetId, std::to_string(size), sha256});
  return {recordId, sha256};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--setup") {
    setUp(argv[2], argv[3]);
    return 0;
  }
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: server_floor --setup ADMIN_URL DATABASE | server_floor ADMIN_URL DATABASE "
                 "NAME SAVE SCREENSHOT\n");
    return 2;
  }
  const char* name = argv[3];
  const Connection connection = connect(argv[1], argv[2]);
  PGconn* db = connection.get();
  const Result newest =
      run(db,
          "SELECT id, file_hash FROM floor_records WHERE record_type = 'SaveGame' AND file_name = "
          "$1 ORDER BY created DESC LIMIT 1",
          {name});
  const std::string previous = PQntuples(newest.get()) != 0 ? PQgetvalue(newest.get(), 0, 0) : "0";
  std::vector<char> buffer(kChunkBytes);
  run(db, "BEGIN", {});
  const Stored save = storeFile(db, "SaveGame", name, argv[4], buffer);
  run(db, "UPDATE floor_records SET file_hash = $2 WHERE id = $1", {save.record, save.sha256});
  storeFile(db, "Screenshot", name, argv[5], buffer);
  run(db, "DELETE FROM floor_records WHERE file_name = $1 AND id <= $2", {name, previous});
  run(db, "COMMIT", {});
  std::printf("%s  %s\n", save.sha256.c_str(), argv[4]);
  return 0;
}
