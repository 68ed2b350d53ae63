// Who may use the console: the Host header, the token (link, then cookie), and for changes
// the CSRF token and the origin. Each case is one request and the answer it must get.

#include <gtest/gtest.h>

#include "console/access/ConsoleAccess.h"
#include "console/access/ConsoleSecret.h"

namespace {

// The number is repeated in kHost, kCookie and the URLs below, so all of them have to change
// together.
constexpr std::uint16_t kPort = 43210;
// The two secrets have the same length but different letters, so a check that compared with the
// wrong one would show up as a wrong status.
const std::string kToken(64, 't');
const std::string kCsrf(64, 'c');
const std::string kHost = "127.0.0.1:43210";
const std::string kCookie = "gameshell_console_43210";

// A request that already passes for GET and HEAD: own host, valid cookie. Each case then spoils or
// adds one thing, so the status can be put down to that. Header names are lower-case keys.
HttpRequest request(const std::string& method, const std::string& path) {
  HttpRequest made;
  made.method = method;
  made.path = path;
  made.headers["host"] = kHost;
  made.cookies[kCookie] = kToken;
  return made;
}

struct AccessCase {
  const char* name;
  HttpRequest request;
  int status;  // 0: let through
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const AccessCase& access, std::ostream* out) {
  *out << access.name;
}

AccessCase with(const char* name, HttpRequest made, int status) {
  return {name, std::move(made), status};
}

std::vector<AccessCase> cases() {
  std::vector<AccessCase> all;
  all.push_back(with("PageWithCookie", request("GET", "/saves"), 0));
  all.push_back(with("HeadWithCookie", request("HEAD", "/saves"), 0));
  {
    auto made = request("GET", "/");
    // The cookie stays valid, so 421 is owed to the missing host alone.
    made.headers.erase("host");
    all.push_back(with("NoHost", made, 421));
  }
  // The host must match address and port exactly: another name for the same machine, a missing
  // port, a neighbouring port and a longer name that merely starts with the right one are all
  // refused.
  for (const auto* host : {"evil.example:43210", "localhost:43210", "127.0.0.1:43211", "127.0.0.1",
                           "127.0.0.1:43210.evil.example", "127.1:43210"}) {
    auto made = request("GET", "/");
    made.headers["host"] = host;
    all.push_back(with("OtherHost", made, 421));
  }
  {
    auto made = request("GET", "/");
    made.cookies.clear();
    all.push_back(with("NoToken", made, 403));
  }
  {
    auto made = request("GET", "/");
    made.cookies[kCookie] = kToken.substr(1);
    all.push_back(with("CookieOneShort", made, 403));
  }
  {
    auto made = request("GET", "/");
    made.cookies.clear();
    // The cookie's name carries the port because browsers share cookies between ports of one host;
    // a right value under another console's name must not count.
    made.cookies["gameshell_console_43211"] = kToken;
    all.push_back(with("CookieOfAnotherConsole", made, 403));
  }
  {
    auto made = request("GET", "/");
    made.cookies.clear();
    // The right length with only the last character wrong, so neither a length check nor a prefix
    // comparison is enough to pass.
    made.query["token"] = std::string(63, 't') + "u";
    all.push_back(with("WrongTokenInLink", made, 403));
  }
  {
    auto made = request("GET", "/");
    // The valid cookie is left in place: a token in the link is judged by itself, and a wrong one
    // is refused even so.
    made.query["token"] = "";
    all.push_back(with("EmptyTokenInLink", made, 403));
  }
  {
    auto made = request("GET", "/");
    made.cookies.clear();
    made.query["token"] = kToken;
    all.push_back(with("TokenInLink", made, 303));
  }
  {
    auto made = request("POST", "/delete");
    // Cookie and CSRF token are both right here; the token in the link is what makes a POST fail.
    made.query["token"] = kToken;
    made.form["csrf"] = kCsrf;
    all.push_back(with("TokenInLinkOfChange", made, 403));
  }
  for (const auto* method : {"PUT", "DELETE", "OPTIONS", "TRACE"}) {
    all.push_back(with("OtherMethod", request(method, "/"), 405));
  }
  {
    auto made = request("POST", "/delete");
    made.form["csrf"] = kCsrf;
    all.push_back(with("ChangeWithCsrf", made, 0));
  }
  {
    auto made = request("POST", "/delete");
    made.form["csrf"] = kCsrf;
    made.headers["origin"] = "http://127.0.0.1:43210";
    all.push_back(with("ChangeFromOwnOrigin", made, 0));
  }
  all.push_back(with("ChangeWithoutCsrf", request("POST", "/delete"), 403));
  {
    auto made = request("POST", "/delete");
    made.form["csrf"] = kToken;
    all.push_back(with("ChangeWithTheAccessTokenAsCsrf", made, 403));
  }
  {
    auto made = request("POST", "/delete");
    // The CSRF token counts only in the form, so a link that carries it cannot make a change.
    made.query["csrf"] = kCsrf;
    all.push_back(with("ChangeWithCsrfInQueryOnly", made, 403));
  }
  // The Origin header is optional, as ChangeWithCsrf shows, but once present it must be the
  // console's own, even when the CSRF token is right.
  for (const auto* origin : {"http://evil.example", "null", "http://localhost:43210"}) {
    auto made = request("POST", "/delete");
    made.form["csrf"] = kCsrf;
    made.headers["origin"] = origin;
    all.push_back(with("ChangeFromOtherOrigin", made, 403));
  }
  return all;
}

class ConsoleAccessTest : public ::testing::TestWithParam<AccessCase> {
 protected:
  ConsoleAccess access_{kPort, kToken, kCsrf};
};

TEST_P(ConsoleAccessTest, AnswersAsItMust) {
  // An empty answer means the request may go on to its page; otherwise the answer is the finished
  // response.
  const auto answer = access_.check(GetParam().request);
  if (GetParam().status == 0) {
    EXPECT_FALSE(answer) << answer->status << " " << answer->body;
    return;
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam().status) << answer->body;
  // A refusal is safe to show too.
  EXPECT_TRUE(answer->header("Content-Security-Policy"));
  // The 303 is left out because it is the answer that hands the token over, in its cookie.
  if (answer->status != 303) {
    EXPECT_EQ(answer->body.find(kToken), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ConsoleAccessTest, ::testing::ValuesIn(cases()),
                         [](const auto& test) {
                           // Names such as OtherHost occur several times, so the index is what
                           // keeps the test names unique.
                           return std::string(test.param.name) + "_" + std::to_string(test.index);
                         });

TEST(ConsoleFirstVisitTest, SetsAStrictCookieAndSendsThePageBackWithoutTheToken) {
  const ConsoleAccess access(kPort, kToken, kCsrf);
  auto made = request("GET", "/history");
  made.cookies.clear();
  made.query["token"] = kToken;
  made.query["name"] = "a b&c";
  const auto answer = access.check(made);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  // Only the token is dropped. The other parameter is kept and encoded again: "a b&c" becomes
  // "a%20b%26c", so its ampersand cannot start a new parameter.
  EXPECT_EQ(answer->header("Location"), "/history?name=a%20b%26c");
  const auto cookie = answer->header("Set-Cookie");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(cookie->starts_with(kCookie + "=" + kToken + ";")) << *cookie;
  EXPECT_NE(cookie->find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie->find("SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie->find("Path=/"), std::string::npos);
}

TEST(ConsoleFirstVisitTest, NeverSendsTheBrowserOffTheConsole) {
  const ConsoleAccess access(kPort, kToken, kCsrf);
  // A path starting with two slashes would be read by a browser as another host, and a line break
  // could add a header of its own to the response.
  for (const auto* path : {"//evil.example/", "/\r\nSet-Cookie: x=y", "/../x", "/%2F"}) {
    auto made = request("GET", path);
    made.query["token"] = kToken;
    const auto answer = access.check(made);
    ASSERT_TRUE(answer);
    const auto location = answer->header("Location").value_or("");
    // "/../x" may stay as it is, since a browser resolves it within the same host.
    EXPECT_TRUE(location == "/" || location == "/../x") << path << " -> " << location;
  }
}

TEST(ConsoleSecretTest, FreshSecretsAreLongAndDiffer) {
  const auto first = ConsoleRandomSecret();
  const auto second = ConsoleRandomSecret();
  EXPECT_EQ(first.size(), 64U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  // The prefix has 30 characters, so the whole URL has 94; the length holds only for a port of
  // five digits.
  EXPECT_EQ(ConsoleAccess::withNewSecrets(kPort).consoleUrl().size(),
            std::string("http://127.0.0.1:43210/?token=").size() + 64);
}

TEST(ConsoleSecretTest, MatchesOnlyTheWholeSecret) {
  EXPECT_TRUE(ConsoleSecretMatches(kToken, kToken));
  // One character too many, then one too few: a shared prefix of 64 or 63 characters is not a
  // match.
  EXPECT_FALSE(ConsoleSecretMatches(kToken + "t", kToken));
  EXPECT_FALSE(ConsoleSecretMatches(kToken.substr(0, 63), kToken));
  EXPECT_FALSE(ConsoleSecretMatches("", kToken));
  EXPECT_FALSE(ConsoleSecretMatches("", ""));
}

}  // namespace
