// cloudctl serve as a user runs it: the link on the last line of stdout, a console that
// refuses a wrong Host header and a missing token over the wire, and an orderly stop on
// SIGTERM; a port in use is a clear failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "ConsoleFixture.h"
#include "RawHttp.h"

using namespace console_test;

namespace {

// cloudctl serve, running until the test stops it.
class ServeProcess {
 public:
  // Starts the real program with its stdout and stderr on two pipes that the other methods read.
  // The command line is complete before the fork, and `extra` lands after "serve", so it holds
  // options of that command.
  explicit ServeProcess(const EmbeddedConsole& console,
                        const std::vector<std::string>& extra = {}) {
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    EXPECT_EQ(pipe(out.data()), 0);
    EXPECT_EQ(pipe(err.data()), 0);
    std::vector<std::string> argv{GAMESHELL_CLOUDCTL, "--dir",  console.cloudFolder().string(),
                                  "--account",        kAccount, "serve"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      std::vector<char*> args;
      // execv wants a null-terminated array of mutable pointers. They point into `argv`, which
      // stays alive until the new program replaces this one.
      for (auto& argument : argv) args.push_back(argument.data());
      args.push_back(nullptr);
      // A server URL inherited from the test run's environment must not reach a process meant to
      // use the folder given with --dir.
      unsetenv("GAMESHELL_CLOUD_URL");
      execv(args[0], args.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which would otherwise run or be written twice.
      _exit(127);
    }
    // The parent must drop its copies of the write ends, or the pipes would never report their end
    // and firstLine() and errors() would wait forever.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess() {
    // For a test that ended before stopping the process. Once it has been waited for, its pid may
    // belong to another process, so `exited_` prevents a second signal.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The first line of stdout; "" when the process ends first.
  std::string firstLine() {
    std::string text;
    char c = 0;
    // One byte at a time, so nothing past the newline is taken from the pipe. Text without a
    // newline at the end of the stream is dropped.
    while (read(out_, &c, 1) == 1) {
      if (c == '\n') return text;
      text += c;
    }
    return {};
  }

  // Its exit status after `signal`, or -1 when it was killed by a signal instead.
  int stop(int signal) {
    kill(pid_, signal);
    return waitForExit();
  }
  int waitForExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process is reaped here, so this may be called once, either directly or through stop().
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() {
    std::string text;
    char buffer[4096];
    // Reads to the end of the stream, which comes when the process has closed its stderr; the
    // tests therefore stop it or wait for it before checking the text.
    for (ssize_t got; (got = read(err_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

std::uint16_t portOf(const std::string& url) {
  // The last colon stands before the port, provided the caller has cut off path and query first.
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::string get(const std::string& target, const std::string& host,
                const std::string& cookie = "") {
  // Connection: close is needed because rawHttp reads until the server closes the connection.
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "Connection: close\r\n\r\n";
}

TEST(ServeCommandTest, PrintsTheLinkServesTheConsoleAndStopsOnSigterm) {
  EmbeddedConsole console;
  console.upload("slot.sav", "slot save", "slot.ppm", "P3\n1 1\n255\n1 2 3\n");
  ServeProcess serve(console);
  const auto url = serve.firstLine();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << serve.errors();
  // 7 is the length of "?token=".
  const auto token = url.substr(url.find("?token=") + 7);
  EXPECT_EQ(token.size(), 64U);
  const auto port = portOf(url.substr(0, url.find('/', 7)));
  const auto host = "127.0.0.1:" + std::to_string(port);

  // The token is good for a redirect that sets a cookie; later requests carry the cookie instead
  // of the token.
  const auto first = rawHttp(port, get("/?token=" + token, host));
  EXPECT_EQ(first.status, 303);
  const auto cookie = first.headers.at("set-cookie");
  // A browser sends back just name=value, not the attributes after the first semicolon.
  const auto pair = cookie.substr(0, cookie.find(';'));
  const auto saves = rawHttp(port, get("/saves?account=player", host, pair));
  EXPECT_EQ(saves.status, 200);
  EXPECT_NE(saves.body.find("slot.sav"), std::string::npos);

  // The cookie is valid here, so the Host header alone causes the refusal. The same holds for
  // localhost below, although it names this very machine.
  EXPECT_EQ(
      rawHttp(port, get("/saves?account=player", "attacker.example:" + std::to_string(port), pair))
          .status,
      421);
  EXPECT_EQ(
      rawHttp(port, get("/saves?account=player", "localhost:" + std::to_string(port), pair)).status,
      421);
  const auto anonymous = rawHttp(port, get("/saves?account=player", host));
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(anonymous.body.find("slot.sav"), std::string::npos);

  // Stopped before its messages are read, since errors() returns only at the end of stderr.
  EXPECT_EQ(serve.stop(SIGTERM), 0);
  EXPECT_NE(serve.errors().find("console stopped"), std::string::npos);
  EXPECT_FALSE(acceptsConnections("127.0.0.1", port));
}

TEST(ServeCommandTest, StopsOnSigintAndRefusesAPortInUse) {
  EmbeddedConsole console;
  ServeProcess first(console);
  const auto url = first.firstLine();
  ASSERT_FALSE(url.empty()) << first.errors();
  const auto port = portOf(url.substr(0, url.find('/', 7)));
  // The first process still holds this port, so the second cannot bind it.
  ServeProcess second(console, {"--port", std::to_string(port)});
  // An empty line means stdout ended before any link was printed.
  EXPECT_EQ(second.firstLine(), "");
  EXPECT_EQ(second.waitForExit(), 1);
  const auto said = second.errors();
  EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << said;
  EXPECT_EQ(first.stop(SIGINT), 0);
}

}  // namespace
