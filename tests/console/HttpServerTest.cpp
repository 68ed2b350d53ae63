// The HTTP server under the console, over a real socket: where it listens, what it makes of a
// request, and what it refuses before any route sees it.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "RawHttp.h"
#include "console/http/HttpServer.h"

namespace {

// Runs a server whose route echoes the request, so a test reads from the answer what the server
// decoded. `calls_` tells whether a request got as far as the route.
class HttpServerTest : public ::testing::Test {
 protected:
  // Answers with what it was asked, one line a value.
  HttpServer server_{0, [this](const HttpRequest& request) {
                       ++calls_;
                       if (request.path == "/throw") throw std::runtime_error("a fault of ours");
                       std::string said = request.method + " " + request.path + "\n";
                       // The values come out ordered by name and not as they were sent, which the
                       // expected texts rely on.
                       for (const auto& [name, value] : request.query)
                         said += "query " + name + "=" + value + "\n";
                       for (const auto& [name, value] : request.form)
                         said += "form " + name + "=" + value + "\n";
                       for (const auto& [name, value] : request.cookies)
                         said += "cookie " + name + "=" + value + "\n";
                       said += "host " + request.header("host").value_or("-") + "\n";
                       return HttpResponse::text(200, said);
                     }};
  // Atomic because the route runs on a thread of the server while the test reads the count on its
  // own.
  std::atomic<int> calls_ = 0;

  // `head` has to end with a line break, since more header lines are put right behind it. A GET
  // without a body gets no Content-Length; other requests get one even when it is 0. Connection:
  // close makes the server end the connection, which is how rawHttp knows the answer is complete.
  RawHttpResponse ask(const std::string& head, const std::string& body = "") {
    return rawHttp(server_.port(),
                   head + "Host: 127.0.0.1\r\nConnection: close\r\n" +
                       (body.empty() && head.starts_with("GET")
                            ? std::string()
                            : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                       "\r\n" + body);
  }

  static RawHttpResponse form(HttpServerTest& test, const std::string& body,
                              const std::string& type = "application/x-www-form-urlencoded") {
    return test.ask("POST /change HTTP/1.1\r\nContent-Type: " + type + "\r\n", body);
  }
};

TEST_F(HttpServerTest, ListensOnTheLoopbackAddressAlone) {
  // The fixture asks for port 0, which lets the system pick a free one; port() has to give the one
  // it picked.
  ASSERT_NE(server_.port(), 0);
  EXPECT_TRUE(acceptsConnections("127.0.0.1", server_.port()));
  EXPECT_FALSE(acceptsConnections("127.0.0.2", server_.port()));
}

TEST_F(HttpServerTest, HandsTheRouteTheRequestDecoded) {
  // %20 becomes a space and %26 an ampersand that does not split the value. The first of the two
  // names wins, and a field without = has an empty value.
  const auto answer = ask(
      "GET /saves?name=a%20b%26c&name=second&empty HTTP/1.1\r\nCookie: one=1; two=2\r\nX-Extra: "
      "yes\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            "GET /saves\nquery empty=\nquery name=a b&c\ncookie one=1\ncookie two=2\nhost "
            "127.0.0.1\n");
}

TEST_F(HttpServerTest, ReadsAFormWholeAndTheFirstOfARepeatedField) {
  const std::string longValue(12000, 'v');
  // In a form a plus is a space, so %3Cb%3E+x is read as <b> x.
  const auto answer =
      form(*this, "csrf=abc&name=%3Cb%3E+x&name=second&long=" + longValue + "&flag");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("form csrf=abc\n"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("form name=<b> x\n"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("form long=" + longValue + "\n"), std::string::npos);
  EXPECT_EQ(answer.body.find("second"), std::string::npos);
}

TEST_F(HttpServerTest, RefusesFormsItDoesNotRead) {
  // The field name and its = add 5 bytes to a value that already fills the limit, so the form is 5
  // bytes too long.
  const auto large = form(*this, "csrf=" + std::string(HttpServer::kMaxFormBytes, 'x'));
  EXPECT_EQ(large.status, 413);
  const auto multipart =
      form(*this, "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n",
           "multipart/form-data; boundary=b");
  EXPECT_EQ(multipart.status, 415);
  // Sent with rawHttp because ask() would add a Content-Length, and this form must not announce
  // its size.
  const auto chunkedLarge = rawHttp(
      server_.port(),
      "POST /change HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
          [] {
            // A form, sent in pieces, that says nothing of its length up front.
            std::string chunks = "5\r\ncsrf=\r\n";
            // Chunk sizes are hexadecimal: 1000 is 4096 bytes. Five of them and the first 5 bytes
            // make 20485, which the server can find too large only by counting as it reads.
            for (int i = 0; i < 5; ++i) chunks += "1000\r\n" + std::string(4096, 'y') + "\r\n";
            return chunks + "0\r\n\r\n";
          }());
  EXPECT_EQ(chunkedLarge.status, 413);
  // All three were refused before the route was called.
  EXPECT_EQ(calls_, 0);
}

TEST_F(HttpServerTest, AFaultOfARouteIsAnAnswerNotACrash) {
  const auto answer = ask("GET /throw HTTP/1.1\r\n");
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("a fault of ours"), std::string::npos);
  // The server outlives the fault and answers the next connection.
  EXPECT_EQ(ask("GET /after HTTP/1.1\r\n").status, 200);
}

TEST(HttpServerPortTest, APortInUseIsAClearFailure) {
  // Has to stay alive while the second server is tried, as it holds the port.
  const HttpServer first(0, [](const HttpRequest&) { return HttpResponse::text(200, "first"); });
  try {
    const HttpServer second(first.port(),
                            [](const HttpRequest&) { return HttpResponse::text(200, "second"); });
    ADD_FAILURE() << "a second server listens on port " << first.port();
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("in use"), std::string::npos) << failure.what();
  }
}

TEST(HttpServerFileTest, SendsAFileAnswerWhole) {
  // More than one read or write is likely to carry, so an answer sent only in part would show.
  const std::string bytes(300000, 'f');
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
  // characters.
  char path[] = "/tmp/gameshell-http-test.XXXXXX";
  CKFileDescriptor file(mkstemp(path));
  ASSERT_TRUE(file.valid());
  // The name goes at once; the contents live on as long as a descriptor is open, so nothing is
  // left behind however the test ends.
  unlink(path);
  ASSERT_TRUE(file.writeAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  std::mutex mutex;
  const HttpServer server(0, [&](const HttpRequest&) {
    std::lock_guard lock(mutex);
    HttpResponse response;
    response.contentType = "application/octet-stream";
    // The response owns and closes its descriptor, so it gets a duplicate and `file` stays open
    // for the test.
    response.file = CKFileDescriptor(dup(file.get()));
    response.fileSize = bytes.size();
    return response;
  });
  const auto answer =
      rawHttp(server.port(), "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("content-length"), std::to_string(bytes.size()));
  EXPECT_EQ(answer.body, bytes);
}

}  // namespace
