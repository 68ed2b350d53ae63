#include "PostgresTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "postgres/CKPostgresAccounts.h"

namespace postgres_test {

std::string adminUrl() {
  const char* state = std::getenv("GAMESHELL_STORE_SERVER_STATE");
  if (state == nullptr) {
    ADD_FAILURE() << "GAMESHELL_STORE_SERVER_STATE is not set: run the tests through ctest, "
                     "whose fixture gameshell_store_server starts the test server";
    return {};
  }
  std::ifstream file(std::string(state) + "/admin.url");
  std::string url;
  std::getline(file, url);
  if (url.empty()) {
    ADD_FAILURE() << "no test server: " << state << "/admin.url is missing (did the fixture "
                  << "gameshell_store_server fail to start one?)";
  }
  return url;
}

CKPostgresTarget adminTarget() {
  return CKPostgresTarget::parse(adminUrl());
}

Account newAccount(std::optional<std::int64_t> quotaBytes, const std::string& container) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = "t";
  for (int i = 0; i < 15; ++i) name += kLetters[random() % kLetters.size()];
  try {
    const auto url = CKPostgresAddAccount(adminTarget(), container, name, quotaBytes);
    return {name, roleOf(url), url};
  } catch (const std::exception& error) {
    ADD_FAILURE() << "no test account: " << error.what();
    return {name, {}, {}};
  }
}

std::string roleOf(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find_first_of(":@", start) - start);
}

std::unique_ptr<CKPostgresConnection> adminConnection(const std::string& container) {
  return std::make_unique<CKPostgresConnection>(adminTarget(), CKContainerDatabaseName(container));
}

}  // namespace postgres_test
