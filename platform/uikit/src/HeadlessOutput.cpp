#include "HeadlessOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

void UIKitWriteOutputLine(std::string_view line) {
  std::string text(line);
  // A line of output is one line: a line break inside would split it for readers.
  for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos; at += 2) {
    text.replace(at, 1, text[at] == '\n' ? "\\n" : "\\r");
  }
  text += '\n';

  flockfile(stdout);
  std::fflush(stdout);
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;  // Nowhere to write to: the headless UI has no one watching.
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  funlockfile(stdout);
}
