/*
 * Runs the game app as a child process and the console inside the test process, so that a test can
 * store saves the way a player would and then inspect or change them through the console's router.
 * Console requests are built with a valid host and cookie and handed straight to the router,
 * without a socket. App runs get their cloud and account from the environment held by their game
 * folder. EmbeddedConsole joins both sides over one temporary folder, whose cloud subfolder they
 * share, and can damage bytes stored there.
 */
#include "ConsoleFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <variant>

#include "console/http/UrlEncoding.h"
#include "console/images/PpmToPng.h"
#include "console/pages/HtmlText.h"

namespace console_test {

namespace {

// Undoes percent-encoding only; a plus sign stays a plus. In "a%20b" the two digits after the sign
// become one space and the loop goes on at "b". A percent sign with fewer than two characters
// after it is copied as it is, and std::stoi throws when no hex digit follows.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// One red and one blue pixel side by side. std::get throws if the encoder returned its other
// alternative, so a failed encoding cannot pass for a picture.
std::vector<std::uint8_t> tinyPng() {
  PpmPicture picture{2, 1, {255, 0, 0, 0, 0, 255}};
  return std::get<std::vector<std::uint8_t>>(PngEncode(picture));
}

std::string asText(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

HttpRequest browserRequest(const std::string& method, const std::string& pathAndQuery) {
  HttpRequest request;
  request.method = method;
  const auto question = pathAndQuery.find('?');
  // The path is passed on undecoded, unlike the query's names and values. Without a question mark,
  // substr takes the whole text.
  request.path = pathAndQuery.substr(0, question);
  if (question != std::string::npos) {
    const auto query = pathAndQuery.substr(question + 1);
    std::size_t start = 0;
    // For "a=1&b=2" the parts start at 0 and 4, and the next start, 8, lies past the size of 7 and
    // ends the loop. The comparison includes the size, so an empty query or a trailing ampersand
    // adds an entry with an empty name.
    while (start <= query.size()) {
      auto end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const auto part = query.substr(start, end - start);
      const auto equals = part.find('=');
      // emplace keeps the first value when a name is repeated.
      request.query.emplace(decoded(part.substr(0, equals)),
                            equals == std::string::npos ? "" : decoded(part.substr(equals + 1)));
      start = end + 1;
    }
  }
  request.headers["host"] = "127.0.0.1:" + std::to_string(kPort);
  request.cookies["gameshell_console_" + std::to_string(kPort)] = kToken;
  return request;
}

// The router is built on *source_, so source_ has to be declared before router_ in the class:
// members are initialised in declaration order, not in the order of this list.
ConsoleClient::ConsoleClient(const ConsoleTarget& target)
    : source_(ConsoleOpenSource(target)),
      router_(std::make_unique<ConsoleRouter>(*source_, ConsoleAccess(kPort, kToken, kCsrf))) {}

HttpResponse ConsoleClient::get(const std::string& pathAndQuery) const {
  return router_->handle(browserRequest("GET", pathAndQuery));
}

HttpResponse ConsoleClient::post(const std::string& path,
                                 std::map<std::string, std::string> form) const {
  // The CSRF token is not added here; a caller that wants the change accepted must put it in the
  // form.
  auto request = browserRequest("POST", path);
  request.form = std::move(form);
  return router_->handle(request);
}

std::string ConsoleClient::bodyOf(const HttpResponse& response) {
  if (!response.file.valid()) return response.body;
  std::string bytes(response.fileSize, '\0');
  // pread leaves the descriptor's position alone, so the same response can be read more than once.
  const auto got = pread(response.file.get(), bytes.data(), bytes.size(), 0);
  EXPECT_EQ(got, static_cast<ssize_t>(bytes.size()));
  return bytes;
}

std::string ConsoleClient::currentVersion(const std::string& account,
                                          const std::string& save) const {
  const auto page = get(UrlWithQuery("/saves", {{"account", account}})).body;
  // The name is escaped because it is searched for in the page's HTML. The version is then taken
  // from the first such field after this row's mark, and an empty string means that the row or
  // field was not found.
  const auto row = page.find("data-save=\"" + HtmlEscape(save) + "\"");
  if (row == std::string::npos) return {};
  const auto field = page.find("name=\"version\" value=\"", row);
  if (field == std::string::npos) return {};
  const auto start = field + std::string("name=\"version\" value=\"").size();
  return page.substr(start, page.find('"', start) - start);
}

GameFolder::GameFolder(std::filesystem::path folder, std::map<std::string, std::string> environment)
    : folder_(std::move(folder)), environment_(std::move(environment)) {
  std::filesystem::create_directories(folder_);
}

ProcessOptions GameFolder::appOptions() const {
  ProcessOptions options;
  options.environment = environment_;
  // The name the app gives its uploads, for the console to show.
  options.environment.emplace("GAMESHELL_DEVICE_NAME", kDeviceName);
  options.unsetEnvironment = {"GAMESHELL_CLOUD_FAULTS", "GAMESHELL_CLOUD_BANDWIDTH"};
  // A cloud URL set in the shell that runs the tests must not reach the app; only one given to
  // this folder may.
  if (!environment_.contains("GAMESHELL_CLOUD_URL")) {
    options.unsetEnvironment.push_back("GAMESHELL_CLOUD_URL");
  }
  return options;
}

void GameFolder::upload(const std::string& save, const std::string& saveBytes,
                        const std::string& screenshot, const std::string& screenshotBytes) const {
  writeFile(folder_ / save, saveBytes);
  writeFile(folder_ / screenshot, screenshotBytes);
  const auto uploaded = runProcess(
      {GAMESHELL_APP_EXECUTABLE, "upload", folder_.string(), save, screenshot}, appOptions());
  // A fatal assertion leaves only this function; the calling test carries on unless it checks for
  // failure itself.
  ASSERT_EQ(uploaded.exitCode, 0) << uploaded.err;
}

void GameFolder::putSaveOnly(const std::string& save, const std::string& saveBytes) const {
  writeFile(folder_ / save, saveBytes);
  // Stores a save record without its screenshot, which the app's own upload is not used for. The
  // hash is a fixed 64 characters and is not computed from the bytes.
  const auto put = runProcess({GAMESHELL_CLOUDCTL, "put", "--type", "SaveGame", "--name", save,
                               "--file", (folder_ / save).string(), "--hash", std::string(64, '0')},
                              appOptions());
  ASSERT_EQ(put.exitCode, 0) << put.err;
}

std::map<std::string, std::string> GameFolder::download(const std::string& save,
                                                        const std::string& screenshot) const {
  // Each call gets a new folder beside the game's, "download-1", then "download-2", so files from
  // an earlier download are never counted as this one's.
  static int downloads = 0;
  const auto into = folder_ / ".." / ("download-" + std::to_string(++downloads));
  std::filesystem::create_directories(into);
  // Exit status 1 when the save is not in the cloud: what came is what counts.
  runProcess({GAMESHELL_APP_EXECUTABLE, "download", into.string(), save, screenshot}, appOptions());
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(into)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

// The base classes read the parameter before it is moved into folder_. By the time cloud_ is set
// the parameter is empty, so it reads folder_, which must therefore be declared before it.
EmbeddedConsole::EmbeddedConsole(std::unique_ptr<TemporaryDirectory> folder)
    : GameFolder(folder->path() / "game",
                 {{"GAMESHELL_CLOUD_DIR", (folder->path() / "cloud").string()},
                  {"GAMESHELL_CLOUD_ACCOUNT", kAccount}}),
      ConsoleClient({folder->path() / "cloud", GAMESHELL_CLOUD_CONTAINER_IDENTIFIER, kAccount, {}}),
      folder_(std::move(folder)),
      cloud_(folder_->path() / "cloud") {}

namespace {

// Flips the middle byte of bytes the store keeps inside its database (a small asset's);
// whether any row held them.
bool damageBytesInDatabase(const std::filesystem::path& database, const std::string& bytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    sqlite3_close(db);
    return false;
  }
  auto damaged = bytes;
  // XOR with a nonzero mask always changes the byte and keeps the length: of five bytes, the one
  // at index 2. The bytes must not be empty.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  sqlite3_stmt* statement = nullptr;
  bool changed = false;
  if (sqlite3_prepare_v2(db, "UPDATE fields SET assetBytes = ?1 WHERE assetBytes = ?2", -1,
                         &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_blob(statement, 1, damaged.data(), static_cast<int>(damaged.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is what tells
    // whether the bytes were found.
    changed = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) > 0;
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return changed;
}

}  // namespace

// Small assets live in the store's database, larger ones in files of their own.
void EmbeddedConsole::damageStoredFile(const std::string& bytes) const {
  // Stops at the first place that holds the bytes. A database without them falls through to the
  // extension check and the walk goes on.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cloud_)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().filename() == "CloudKit.sqlite" &&
        damageBytesInDatabase(entry.path(), bytes)) {
      return;
    }
    if (entry.path().extension() != ".asset") continue;
    if (readFile(entry.path()) != bytes) continue;
    auto damaged = bytes;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    writeFile(entry.path(), damaged);
    return;
  }
  ADD_FAILURE() << "no stored asset holds those bytes";
}

}  // namespace console_test
