#pragma once
// Holds the terminal for a full-screen display: keys arrive as typed and are not echoed, the
// screen is the terminal's alternate one, the cursor is hidden. Everything is put back when
// the session is restored or destroyed; a first Ctrl-C (SIGINT) or SIGTERM is reported on
// signalFd() for an orderly end, a second one puts the terminal back and ends the process.
// One session at a time.

#include <memory>
#include <string>
#include <string_view>

#include "display/Canvas.h"

// What signalFd() reports, one byte per signal.
inline constexpr char kTerminalInterrupted = 'i';
inline constexpr char kTerminalResized = 'r';

class TerminalSession {
 public:
  // nullptr with `error` filled when `inputFd` is not a terminal or cannot be set up.
  static std::unique_ptr<TerminalSession> open(int inputFd, int outputFd, std::string& error);

  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession();

  // Puts the terminal back as it was; later calls do nothing.
  void restore();

  TerminalSize size() const;
  void write(std::string_view bytes) const;
  int signalFd() const { return signalRead_; }

 private:
  TerminalSession(int inputFd, int outputFd, int signalRead, int signalWrite);

  int inputFd_;
  int outputFd_;
  int signalRead_;
  int signalWrite_;
  bool restored_ = false;
};
