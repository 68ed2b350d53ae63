/*
 * Swaps the files behind descriptors 1 and 2 with dup2, keeping copies of the old ones to restore
 * from. This works for everything in the process that writes to them, not just stdio. The
 * destructor restores too, so the redirection lasts at most as long as the object.
 */
#include "display/OutputRedirection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::unique_ptr<OutputRedirection> OutputRedirection::toFile(const std::filesystem::path& file,
                                                             std::string& error) {
  const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (target < 0) {
    error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  const int savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (savedOut < 0 || savedErr < 0) {
    error = std::string("cannot keep stdout and stderr: ") + std::strerror(errno);
    if (savedOut >= 0) close(savedOut);
    if (savedErr >= 0) close(savedErr);
    close(target);
    return nullptr;
  }
  // Text still buffered must reach the old target before the switch.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(target, STDOUT_FILENO);
  dup2(target, STDERR_FILENO);
  close(target);
  return std::unique_ptr<OutputRedirection>(new OutputRedirection(savedOut, savedErr));
}

OutputRedirection::~OutputRedirection() {
  restore();
}

void OutputRedirection::restore() {
  // -1 marks a restore already done.
  if (savedOut_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut_, STDOUT_FILENO);
  dup2(savedErr_, STDERR_FILENO);
  close(savedOut_);
  close(savedErr_);
  savedOut_ = -1;
  savedErr_ = -1;
}
