/*
 * Switches a terminal to unechoed, key-by-key input on the alternate screen, and undoes that on
 * restore, destruction or a second interrupt. A signal handler gets no session pointer, so open()
 * leaves the descriptors, original settings and previous handlers in one file-level state that the
 * handler and restore() both read. The handler turns a signal into a byte on a pipe, whose read
 * end signalFd() hands out. A second session opened meanwhile would overwrite what the first one
 * needs to put back.
 */
#include "display/TerminalSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::array kHandledSignals{SIGINT, SIGTERM, SIGWINCH};

// What the signal handler needs, set before it is installed and cleared after it is removed.
struct SignalState {
  termios original{};
  int inputFd = -1;
  int outputFd = -1;
  int notifyFd = -1;
  std::array<struct sigaction, kHandledSignals.size()> previous{};
};
SignalState signalState;
volatile sig_atomic_t interruptsSeen = 0;

// Carries on after short writes and EINTR. Other errors drop the rest, so a full notify pipe costs
// a byte instead of blocking the handler.
void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe only: write, tcsetattr, _exit.
void onSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  if (signal == SIGWINCH) {
    const char byte = kTerminalResized;
    writeAll(signalState.notifyFd, &byte, 1);
    errno = savedErrno;
    return;
  }
  // SIGINT and SIGTERM share this count, so one of each also ends the process: status 130 if
  // SIGINT came last, 143 if SIGTERM did.
  interruptsSeen = interruptsSeen + 1;
  if (interruptsSeen > 1) {
    // The orderly end did not come: give the user the terminal back now.
    tcsetattr(signalState.inputFd, TCSAFLUSH, &signalState.original);
    writeAll(signalState.outputFd, kLeaveScreen, sizeof kLeaveScreen - 1);
    _exit(128 + signal);
  }
  const char byte = kTerminalInterrupted;
  writeAll(signalState.notifyFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

std::unique_ptr<TerminalSession> TerminalSession::open(int inputFd, int outputFd,
                                                       std::string& error) {
  termios original{};
  if (!isatty(inputFd) || tcgetattr(inputFd, &original) != 0) {
    error = "standard input is not a terminal";
    return nullptr;
  }
  std::array<int, 2> pipeFds{};
  if (pipe2(pipeFds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }

  termios raw = original;
  // Keys one by one, unechoed; Ctrl-C still raises SIGINT, output still turns \n into \r\n.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // With these off, Ctrl-S and Ctrl-Q arrive as keys, and Return as \r rather than \n.
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  // Filled in before the handlers are installed, since a signal may arrive right after sigaction.
  signalState.original = original;
  signalState.inputFd = inputFd;
  signalState.outputFd = outputFd;
  signalState.notifyFd = pipeFds[1];
  interruptsSeen = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
    sigaction(kHandledSignals[i], &action, &signalState.previous[i]);
  }

  // The handlers are already in place here, so a failure has to take them out again before the
  // pipe they write to is closed.
  if (tcsetattr(inputFd, TCSAFLUSH, &raw) != 0) {
    error = std::string("cannot set up the terminal: ") + std::strerror(errno);
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
      sigaction(kHandledSignals[i], &signalState.previous[i], nullptr);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    return nullptr;
  }
  auto session = std::unique_ptr<TerminalSession>(
      new TerminalSession(inputFd, outputFd, pipeFds[0], pipeFds[1]));
  session->write(kEnterScreen);
  return session;
}

TerminalSession::TerminalSession(int inputFd, int outputFd, int signalRead, int signalWrite)
    : inputFd_(inputFd), outputFd_(outputFd), signalRead_(signalRead), signalWrite_(signalWrite) {}

TerminalSession::~TerminalSession() {
  restore();
  // The pipe may close only after restore() has removed the handler that writes to it.
  close(signalRead_);
  close(signalWrite_);
}

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  // Signals first: from here on Ctrl-C does what it does without us.
  for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
    sigaction(kHandledSignals[i], &signalState.previous[i], nullptr);
  }
  write(kLeaveScreen);
  tcsetattr(inputFd_, TCSAFLUSH, &signalState.original);
}

TerminalSize TerminalSession::size() const {
  winsize size{};
  // A terminal that does not know its size can report zeros; that counts as a failure and gives a
  // default TerminalSize.
  if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

void TerminalSession::write(std::string_view bytes) const {
  writeAll(outputFd_, bytes.data(), bytes.size());
}
