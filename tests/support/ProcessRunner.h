#pragma once
// Runs a program as a user would, for end-to-end tests: its exit status, stdout and stderr.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;      // the status passed to exit(), or -1 when killed by a signal
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed because it ran longer than allowed
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Set (or, with an empty value... still set) in the child's environment on top of ours.
  std::map<std::string, std::string> environment;
  std::vector<std::string> unsetEnvironment;
  std::string workingDirectory;
  std::string input;  // written to the child's stdin, which is then closed
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Told the child's process id once it runs, for tests that signal it (SIGSTOP, say).
  std::function<void(int)> started;
};

// Gives the app `faults` as its injected cloud failures, or none at all when empty: a setting
// inherited from the user's environment would change what a test sees.
void setCloudFaults(ProcessOptions& options, const std::string& faults);

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The last line a command wrote to stderr: the app's and cloudctl's own summary after the log.
std::string summaryOf(const ProcessResult& result);
