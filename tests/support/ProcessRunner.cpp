/*
 * Runs a program with fork and execve, connected by three pipes, and collects what it prints. One
 * poll loop feeds stdin and reads stdout and stderr until both are closed or the deadline passes.
 * The child is then reaped, and the way it ended becomes the exit code or the signal.
 */
#include "tests/support/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/DeviceStateFolder.h"

extern char** environ;

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    std::array<int, 2> fds{};
    // Close-on-exec drops the child's spare copies of the pipe ends; the dup2 copies lack the flag
    // and survive. Otherwise the child would hold its own stdin's write end and never see end of
    // file.
    if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = fds[0];
    write = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  // The -1 makes a second close do nothing and marks the end as closed for the poll loop.
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    // Splits at the first equals sign, so "A=b=c" gives the value "b=c".
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removal comes first, so a name given in both lists ends up set.
  for (const auto& name : options.unsetEnvironment) merged.erase(name);
  for (const auto& [name, value] : options.environment) merged[name] = value;
  // The app under test never writes the user's own device state.
  if (!merged.contains("GAMESHELL_STATE_DIR")) {
    merged["GAMESHELL_STATE_DIR"] = defaultChildStateFolder().string();
  }
  std::vector<std::string> result;
  result.reserve(merged.size());
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

void setCloudFaults(ProcessOptions& options, const std::string& faults) {
  if (faults.empty()) {
    // An entry left here would win over the removal, which is applied earlier.
    options.environment.erase("GAMESHELL_CLOUD_FAULTS");
    options.unsetEnvironment.emplace_back("GAMESHELL_CLOUD_FAULTS");
  } else {
    options.environment["GAMESHELL_CLOUD_FAULTS"] = faults;
  }
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("runProcess needs a program");
  Pipe in;
  Pipe out;
  Pipe err;
  std::vector<std::string> environment = childEnvironment(options);
  std::vector<char*> args;
  std::vector<char*> envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));  // NOLINT
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));  // NOLINT
  envp.push_back(nullptr);

  // The argument and environment arrays are built before the fork, so the child makes only system
  // calls until execve.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(in.read, STDIN_FILENO);
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      _exit(127);
    // execve does not search PATH, so the program must be given as a path. If it fails, _exit ends
    // the child without running this process's exit handlers.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  in.closeRead();
  // While the parent held a write end, reading would never reach end of file.
  out.closeWrite();
  err.closeWrite();
  if (options.started) options.started(child);

  std::size_t written = 0;
  if (options.input.empty()) in.closeWrite();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::array<char, 65536> buffer{};
  while (out.read >= 0 || err.read >= 0) {
    std::vector<pollfd> fds;
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      result.timedOut = true;
      break;
    }
    // Waits for at most a second before the deadline is checked again; with 250 ms left it waits
    // 250.
    const int ready =
        poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 1000)));
    // After an interrupted poll the revents are still 0, so the loop below skips every entry.
    if (ready < 0 && errno != EINTR) break;
    for (const auto& fd : fds) {
      if (fd.revents == 0) continue;
      if (fd.fd == in.write) {
        const auto n =
            write(in.write, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A partial write leaves the rest for a later round.
        if (n < 0 || written == options.input.size()) in.closeWrite();
        continue;
      }
      const auto n = read(fd.fd, buffer.data(), buffer.size());
      std::string& sink = fd.fd == out.read ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        (fd.fd == out.read ? out : err).closeRead();
      }
    }
  }
  // A child that closed its output may still be reading stdin; this lets it finish before the
  // wait.
  in.closeWrite();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string summaryOf(const ProcessResult& result) {
  std::string err = result.err;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  // Without a newline rfind gives npos, and adding 1 wraps to 0, so the whole text is returned.
  return err.substr(err.rfind('\n') + 1);
}
