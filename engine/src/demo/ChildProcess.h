#pragma once
// A program the demo runs beside itself (a device's app, cloudctl): started with its own
// environment, read without blocking so the main loop keeps turning, and ended with it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Variables to set (a value) or remove (none) in the child's copy of our environment.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts `argv` (argv[0] a path). Its stderr is passed on to ours line by line when
  // `echoStderr` holds. Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
               bool echoStderr);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child still running: none outlives the demo.
  ~ChildProcess();

  // Reads what the child has written so far; true once it has exited and both pipes are
  // drained. Never blocks.
  bool finished();
  // Waits up to `timeout` for the child to finish, killing it after that.
  void waitUntilFinished(std::chrono::milliseconds timeout);
  void kill();

  // The exit status, or -1 when a signal ended it (valid once finished).
  int exitStatus() const { return exitStatus_; }
  const std::string& output() const { return stdout_; }
  const std::string& errorOutput() const { return stderr_; }

 private:
  void readAvailable(int timeoutMilliseconds);
  void echoCompleteLines();

  pid_t pid_ = -1;
  int stdoutPipe_ = -1;
  int stderrPipe_ = -1;
  bool echoStderr_ = false;
  bool exited_ = false;
  int exitStatus_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::size_t echoed_ = 0;  // bytes of stderr_ already passed on
};
