#pragma once
// The system log. NSLog writes one line to stderr in the platform's form
//   YYYY-MM-DD HH:MM:SS.mmm PROCESS[PID:TID] TEXT
// where each "%@" of the format takes the next argument, in order.

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Replaces each "%@" in `format` by the next argument; "%%" stands for "%".
std::string NSStringWithFormat(std::string_view format,
                               std::initializer_list<std::string_view> arguments);

void NSLogv(std::string_view format, std::initializer_list<std::string_view> arguments);

template <class... Arguments>
void NSLog(std::string_view format, const Arguments&... arguments) {
  NSLogv(format, {std::string_view(arguments)...});
}

// Collects every line logged while it lives (the text only, without the prefix), in the
// order they were written. Lines are also written to stderr when GAMESHELL_LOG_TEE is set,
// or always when the capture is made with NSLogEcho::Always (a program that shows its own
// log and also reads it back). Captures nest: the innermost one receives the lines.
enum class NSLogEcho { WhenAsked, Always };

class NSLogCapture {
 public:
  explicit NSLogCapture(NSLogEcho echo = NSLogEcho::WhenAsked);
  NSLogCapture(const NSLogCapture&) = delete;
  NSLogCapture& operator=(const NSLogCapture&) = delete;
  ~NSLogCapture();

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;
  std::size_t count(std::string_view line) const;
  void clear();
  // The lines collected so far; the capture forgets them.
  std::vector<std::string> takeLines();

 private:
  friend void NSLogv(std::string_view, std::initializer_list<std::string_view>);
  void append(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  NSLogCapture* outer_ = nullptr;
  NSLogEcho echo_;
};
