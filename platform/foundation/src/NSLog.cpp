/*
 * Formats log messages and sends each to the innermost capture, to stderr, or to both. Captures
 * form a stack linked through outer_ under one process-wide mutex, while each guards its own lines
 * with a second one, taken after the first when logging. They must be destroyed in reverse order
 * of construction, because the destructor restores whatever was innermost before.
 */
#include <Foundation/NSLog.h>
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}
NSLogCapture*& innermostCapture() {
  static NSLogCapture* capture = nullptr;  // not owning
  return capture;
}

std::string linePrefix() {
  using std::chrono::system_clock;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The part within the second, 0 to 999, which strftime does not print; 42 comes out as ".042".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, static_cast<int>(millis),
                program_invocation_short_name, static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  return prefix;
}

void writeToStderr(const std::string& text) {
  std::string line = linePrefix() + text + "\n";
  // One write per line, so lines of concurrent threads never interleave.
  const char* data = line.data();
  std::size_t left = line.size();
  // A write may take only part of the line, so the loop goes on from there; an error other than an
  // interruption drops the rest.
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

bool teeCapturedLines() {
  // Looked up once, on first use; only the variable's presence counts.
  static const bool tee = std::getenv("GAMESHELL_LOG_TEE") != nullptr;
  return tee;
}

}  // namespace

// Puts the next argument in place of each %@ and a percent sign in place of %%, so "50%% of %@"
// with "x" gives "50% of x". Missing arguments print as (null), surplus ones are ignored, and
// other percent sequences are copied unchanged.
std::string NSStringWithFormat(std::string_view format,
                               std::initializer_list<std::string_view> arguments) {
  std::string result;
  result.reserve(format.size() + 32);
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        result += next != arguments.end() ? *next++ : std::string_view("(null)");
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        result += '%';
        ++i;
        continue;
      }
    }
    result += format[i];
  }
  return result;
}

void NSLogv(std::string_view format, std::initializer_list<std::string_view> arguments) {
  std::string text = NSStringWithFormat(format, arguments);
  {
    // Held during the append, so the capture's destructor, which needs this lock too, waits until
    // the line is stored.
    std::lock_guard lock(captureMutex());
    if (NSLogCapture* capture = innermostCapture()) {
      capture->append(text);
      if (capture->echo_ != NSLogEcho::Always && !teeCapturedLines()) return;
    }
  }
  // Written after the lock is released, so a slow stderr does not hold up captures.
  writeToStderr(text);
}

NSLogCapture::NSLogCapture(NSLogEcho echo) : echo_(echo) {
  std::lock_guard lock(captureMutex());
  outer_ = innermostCapture();
  innermostCapture() = this;
}

NSLogCapture::~NSLogCapture() {
  std::lock_guard lock(captureMutex());
  innermostCapture() = outer_;
}

void NSLogCapture::append(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> NSLogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Matches whole lines, as count does; a substring is not enough.
bool NSLogCapture::contains(std::string_view line) const {
  return count(line) > 0;
}

std::size_t NSLogCapture::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : lines_) n += l == line ? 1U : 0U;
  return n;
}

void NSLogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// Takes and empties the lines under one lock; with lines() and then clear(), a line appended in
// between would be lost.
std::vector<std::string> NSLogCapture::takeLines() {
  std::lock_guard lock(mutex_);
  return std::exchange(lines_, {});
}
