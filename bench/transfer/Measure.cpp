// Runs commands one after the other and appends one line to RESULTS: the wall time from the
// first start to the last exit, the CPU time (user + system) of them all, and the largest peak
// resident set of any, as "WALL_S CPU_S RSS_KIB". Finer than /usr/bin/time (whose CPU times
// are in hundredths of a second), and cheap enough not to weigh on a 20 ms process.
//
// Usage: transfer_measure RESULTS OUT ERR -- COMMAND [ARGS...] [--then COMMAND [ARGS...]]...
//   OUT and ERR receive the commands' standard output and error. The exit status is the first
//   failing command's (nothing is appended then), or 0.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

double seconds(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

int openOutput(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "transfer_measure: cannot open %s: %s\n", path, std::strerror(errno));
    std::exit(2);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string_view(argv[4]) != "--") {
    std::fprintf(stderr,
                 "usage: transfer_measure RESULTS OUT ERR -- COMMAND [ARGS...] [--then COMMAND "
                 "[ARGS...]]...\n");
    return 2;
  }
  std::vector<std::vector<char*>> commands(1);
  for (int i = 5; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--then") {
      commands.emplace_back();
      continue;
    }
    commands.back().push_back(argv[i]);
  }
  for (auto& command : commands) {
    if (command.empty()) {
      std::fprintf(stderr, "transfer_measure: an empty command\n");
      return 2;
    }
    command.push_back(nullptr);
  }
  const int out = openOutput(argv[2]);
  const int err = openOutput(argv[3]);

  double cpu = 0;
  long peakKib = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto& command : commands) {
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("transfer_measure: fork");
      return 2;
    }
    if (child == 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execvp(command[0], command.data());
      std::fprintf(stderr, "transfer_measure: cannot run %s: %s\n", command[0],
                   std::strerror(errno));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
      if (errno != EINTR) {
        std::perror("transfer_measure: wait4");
        return 2;
      }
    }
    cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    peakKib = std::max(peakKib, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  FILE* results = std::fopen(argv[1], "a");
  if (results == nullptr) {
    std::fprintf(stderr, "transfer_measure: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  std::fprintf(results, "%.6f %.6f %ld\n", wall.count(), cpu, peakKib);
  std::fclose(results);
  return 0;
}
