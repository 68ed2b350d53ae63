/*
 * Runs one program with its stdout and stderr on pipes and gathers both in memory. The constructor
 * starts it; after that the owner has to keep calling finished(), or call waitUntilFinished(),
 * because output is read only inside those calls and a child that fills a pipe stalls until it is
 * read. A pipe descriptor of -1 means closed, and the child counts as finished once both are -1
 * and its exit status has been collected.
 */
#include "demo/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// A name in `changes` is left out of the copy and appended again only if it has a value, so the
// old and the new value never stand side by side. With X=1 inherited, {X: "2"} gives X=2 alone and
// {X: none} gives no X.
std::vector<std::string> childEnvironment(const ChildProcess::Environment& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (changes.find(name) == changes.end()) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// The pointers lead into `strings`, which must stay alive and unaltered until the spawn is done;
// the closing null ends the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           bool echoStderr)
    : echoStderr_(echoStderr) {
  if (argv.empty()) throw std::invalid_argument("a child process needs a program");
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) closeQuietly(fd);
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec but the duplicates made here are not, so of the pipes the
  // child keeps just its stdout and stderr.
  posix_spawn_file_actions_adddup2(&actions.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.actions, err[1], STDERR_FILENO);
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = childEnvironment(environment);
  auto argumentPointers = pointersTo(arguments);
  auto variablePointers = pointersTo(variables);
  const int spawned = ::posix_spawn(&pid_, arguments[0].c_str(), &actions.actions, nullptr,
                                    argumentPointers.data(), variablePointers.data());
  // The writing ends must be closed here, or this process would hold them open itself and its
  // reads would never come to end of file.
  closeQuietly(out[1]);
  closeQuietly(err[1]);
  stdoutPipe_ = out[0];
  stderrPipe_ = err[0];
  // posix_spawn returns the error number itself. A constructor that throws gets no destructor
  // call, so the pipes are closed by hand.
  if (spawned != 0) {
    closeQuietly(stdoutPipe_);
    closeQuietly(stderrPipe_);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  for (int fd : {stdoutPipe_, stderrPipe_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  kill();
  closeQuietly(stdoutPipe_);
  closeQuietly(stderrPipe_);
}

void ChildProcess::kill() {
  // After the child is reaped its number may belong to another process, so it must not be
  // signalled again.
  if (pid_ < 0 || exited_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
  exitStatus_ = -1;
}

bool ChildProcess::finished() {
  readAvailable(0);
  if (stdoutPipe_ >= 0 || stderrPipe_ >= 0) return false;
  if (!exited_) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped != pid_) return false;
    exited_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return true;
}

void ChildProcess::waitUntilFinished(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!finished()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      closeQuietly(stdoutPipe_);
      closeQuietly(stderrPipe_);
      return;
    }
    // Pipes still open: wait for them; closed: the child is exiting, look again soon.
    readAvailable(stdoutPipe_ >= 0 || stderrPipe_ >= 0 ? 100 : 0);
    if (stdoutPipe_ < 0 && stderrPipe_ < 0) ::usleep(10'000);
  }
}

void ChildProcess::readAvailable(int timeoutMilliseconds) {
  std::array<pollfd, 2> fds{pollfd{stdoutPipe_, POLLIN, 0}, pollfd{stderrPipe_, POLLIN, 0}};
  if (::poll(fds.data(), fds.size(), timeoutMilliseconds) <= 0) return;
  std::array<char, 65536> buffer{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    int& fd = i == 0 ? stdoutPipe_ : stderrPipe_;
    std::string& sink = i == 0 ? stdout_ : stderr_;
    // poll ignores a descriptor of -1 and leaves its revents 0. A hang-up sets revents too, so the
    // last bytes and the end of file are picked up here.
    if (fd < 0 || fds.at(i).revents == 0) continue;
    for (;;) {
      const auto n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        closeQuietly(fd);
        // What is left of a last line without its newline goes out too.
        if (i == 1 && echoStderr_ && echoed_ < stderr_.size()) stderr_ += '\n';
      }
      break;
    }
  }
  echoCompleteLines();
}

void ChildProcess::echoCompleteLines() {
  if (!echoStderr_) return;
  const auto end = stderr_.rfind('\n');
  // With "ab\ncd" read so far, 3 bytes go out and echoed_ becomes 3; "cd" waits for its newline.
  if (end == std::string::npos || end + 1 <= echoed_) return;
  std::fwrite(stderr_.data() + echoed_, 1, end + 1 - echoed_, stderr);
  std::fflush(stderr);
  echoed_ = end + 1;
}
