#pragma once
// Stores filled the way the app fills them (GameShell upload, cloudctl put), and the
// console's router over them, asked as a browser would ask, without a socket.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/routes/ConsoleRouter.h"
#include "console/store/ConsoleSource.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace console_test {

inline constexpr std::uint16_t kPort = 45678;
inline const std::string kToken(64, 'a');
inline const std::string kCsrf(64, 'b');
inline const std::string kAccount = "player";
// The name the game folders' app gives its uploads.
inline const std::string kDeviceName = "the test device";

// A tiny PNG (2 x 1, red and blue), made by libpng.
std::vector<std::uint8_t> tinyPng();
std::string asText(const std::vector<std::uint8_t>& bytes);

// The request a browser holding the console's cookie sends.
HttpRequest browserRequest(const std::string& method, const std::string& pathAndQuery);

// The console's router over the store `target` names.
class ConsoleClient {
 public:
  explicit ConsoleClient(const ConsoleTarget& target);

  HttpResponse get(const std::string& pathAndQuery) const;
  HttpResponse post(const std::string& path, std::map<std::string, std::string> form) const;
  // The body, or the file's bytes.
  static std::string bodyOf(const HttpResponse& response);
  // The version of the current pair of `save` on `account`'s saves page; "" when none.
  std::string currentVersion(const std::string& account, const std::string& save) const;

 private:
  std::unique_ptr<ConsoleSource> source_;
  std::unique_ptr<ConsoleRouter> router_;
};

// A game folder of the app's, on one account's store.
class GameFolder {
 public:
  // `environment`: the settings that name the store (GAMESHELL_CLOUD_DIR and _ACCOUNT, or
  // GAMESHELL_CLOUD_URL).
  GameFolder(std::filesystem::path folder, std::map<std::string, std::string> environment);

  ProcessOptions appOptions() const;
  // GameShell upload of SAVE and SCREENSHOT with these contents; fails the test if it fails.
  void upload(const std::string& save, const std::string& saveBytes, const std::string& screenshot,
              const std::string& screenshotBytes) const;
  // A "SaveGame" record without a screenshot, as cloudctl put stores it.
  void putSaveOnly(const std::string& save, const std::string& saveBytes) const;
  // GameShell download of SAVE and SCREENSHOT into a fresh folder; the files that came, by
  // name.
  std::map<std::string, std::string> download(const std::string& save,
                                              const std::string& screenshot) const;

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::string> environment_;
};

// The embedded store of account kAccount in a fresh folder, its game folder and its console.
class EmbeddedConsole : public GameFolder, public ConsoleClient {
 public:
  EmbeddedConsole()
      : EmbeddedConsole(std::make_unique<TemporaryDirectory>("gameshell-console-test")) {}

  const std::filesystem::path& cloudFolder() const { return cloud_; }
  // Overwrites the stored asset file whose bytes are `bytes` (the store's own file).
  void damageStoredFile(const std::string& bytes) const;
  std::string currentVersion(const std::string& save) const {
    return ConsoleClient::currentVersion(kAccount, save);
  }

 private:
  explicit EmbeddedConsole(std::unique_ptr<TemporaryDirectory> folder);

  std::unique_ptr<TemporaryDirectory> folder_;
  std::filesystem::path cloud_;
};

}  // namespace console_test
