// One account opening all the sessions it can: it gets a few, and neither another account
// nor the admin notices.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "tests/e2e_server/Device.h"
#include "tests/support/TestServer.h"

namespace {

// Opens connections in a loop with one account's URL and keeps the successful ones in a vector, so
// their slots stay taken while the later checks run. An upload by the same account, an upload by a
// second one and the creation of a third then follow against the occupied server. The deleter
// hands failed connections to PQfinish as well as good ones, since libpq wants both released that
// way.
struct SessionDeleter {
  void operator()(PGconn* session) const { PQfinish(session); }
};
using Session = std::unique_ptr<PGconn, SessionDeleter>;

TEST(ConnectionLimitTest, ThreeHundredSessionsOfOneAccountStopNoOtherAccountNorTheAdmin) {
  TestServer server;
  ASSERT_TRUE(server.running());
  const auto greedy = server.addAccount("greedy");
  const auto other = server.addAccount("other");
  ASSERT_FALSE(greedy.empty() || other.empty());

  // Declared after `server`, so the sessions are closed before the server object is destroyed.
  std::vector<Session> open;
  std::string refusal;
  int refused = 0;
  for (int attempt = 0; attempt < 300; ++attempt) {
    Session session(PQconnectdb((greedy + "?connect_timeout=10").c_str()));
    if (PQstatus(session.get()) == CONNECTION_OK) {
      open.push_back(std::move(session));
    } else {
      ++refused;
      // Copied into a string because the message belongs to the connection, which ends with this
      // iteration; only the last refusal is kept.
      refusal = PQerrorMessage(session.get());
    }
  }
  EXPECT_FALSE(open.empty());
  EXPECT_LE(open.size(), 16U);
  EXPECT_EQ(refused + static_cast<int>(open.size()), 300);
  EXPECT_NE(refusal.find("too many connections for role"), std::string::npos) << refusal;

  // The greedy account's own device is told the server is busy, without waiting.
  const Device greedyDevice(greedy);
  greedyDevice.write("level = 1\n", "greedy's screenshot");
  const auto turnedAway = greedyDevice.upload();
  EXPECT_NE(turnedAway.exitCode, 0);
  EXPECT_NE(turnedAway.err.find("The cloud server is unavailable: connection to server at"),
            std::string::npos)
      << turnedAway.err;

  const Device otherDevice(other);
  otherDevice.write("level = 1\n", "other's screenshot");
  const auto uploaded = otherDevice.upload();
  EXPECT_TRUE(logged(uploaded, "Upload completed successfully.")) << uploaded.err;
  EXPECT_FALSE(server.addAccount("newcomer").empty()) << "the admin is locked out";
}

}  // namespace
