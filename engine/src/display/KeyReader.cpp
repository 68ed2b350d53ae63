/*
 * Waits with poll on a stop pipe, the signal descriptor and the terminal input, and turns what
 * arrives into TerminalEvents for the listener. The thread starts in the constructor and ends when
 * the destructor writes to the pipe. Since the listener runs on that thread, it must not destroy
 * the reader: a thread cannot join itself.
 */
#include "display/KeyReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <vector>

#include "display/TerminalSession.h"

namespace {

constexpr char kEscape = '\x1b';

}  // namespace

std::vector<std::string> keysIn(std::string_view bytes) {
  std::vector<std::string> keys;
  // An escape sequence comes in one read; whatever follows the escape in it belongs to it. An
  // escape that ends the read is the Escape key itself.
  std::optional<std::string> escapeKey;
  if (const auto escape = bytes.find(kEscape); escape != std::string_view::npos) {
    if (escape + 1 == bytes.size()) escapeKey = std::string(1, kEscape);
    bytes = bytes.substr(0, escape);
  }
  // Bytes of 0x80 and above fail the range test below whether char is signed or not, so non-ASCII
  // input yields no keys.
  for (const char byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      keys.emplace_back("\r");
    } else if (byte >= 0x20 && byte < 0x7F) {
      keys.emplace_back(1, byte);
    }
  }
  if (escapeKey) keys.push_back(std::move(*escapeKey));
  return keys;
}

KeyReader::KeyReader(int inputFd, int signalFd, Listener listener)
    : inputFd_(inputFd), signalFd_(signalFd), listener_(std::move(listener)) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  // Started last, since run() uses the pipe ends set just above.
  thread_ = std::thread([this] { run(); });
}

KeyReader::~KeyReader() {
  const char stop = 's';
  while (write(stopWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  // Joined before closing, so that the thread never polls a closed descriptor.
  thread_.join();
  close(stopRead_);
  close(stopWrite_);
}

void KeyReader::run() {
  for (;;) {
    std::array<pollfd, 3> fds{
        {{stopRead_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {inputFd_, POLLIN, 0}}};
    // A closed terminal stays readable: it is no longer watched once reported.
    const nfds_t watched = inputOpen_ ? 3 : 2;
    if (poll(fds.data(), watched, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe comes first, so keys still waiting are not handed on.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) readSignals();
    if (inputOpen_ && fds[2].revents != 0) readKeys();
  }
}

void KeyReader::readKeys() {
  std::array<char, 64> buffer{};
  const ssize_t got = read(inputFd_, buffer.data(), buffer.size());
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input or a lasting error is reported once, as clearing `inputOpen_` takes the terminal
  // out of the poll.
  if (got <= 0) {
    inputOpen_ = false;
    listener_({TerminalEventKind::Closed, {}});
    return;
  }
  for (auto& key : keysIn(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
    listener_({TerminalEventKind::Key, std::move(key)});
  }
}

void KeyReader::readSignals() {
  std::array<char, 16> buffer{};
  const ssize_t got = read(signalFd_, buffer.data(), buffer.size());
  // Each byte is one event; any value but kTerminalResized counts as Interrupted, and a failed
  // read gives none.
  for (ssize_t i = 0; i < got; ++i) {
    const char byte = buffer[static_cast<std::size_t>(i)];
    listener_(
        {byte == kTerminalResized ? TerminalEventKind::Resized : TerminalEventKind::Interrupted,
         {}});
  }
}
