#pragma once
// Reads the keys typed on the terminal on a thread of its own, with what the terminal
// session reports about signals, and hands each on as it comes.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class TerminalEventKind {
  Key,          // `key`: the key's input; Return (Enter) is "\r"
  Interrupted,  // Ctrl-C or SIGTERM
  Resized,      // the terminal's size changed
  Closed,       // the terminal is gone
};

struct TerminalEvent {
  TerminalEventKind kind;
  std::string key;
};

class KeyReader {
 public:
  // Called on the reader's thread.
  using Listener = std::function<void(const TerminalEvent&)>;

  KeyReader(int inputFd, int signalFd, Listener listener);
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;
  // Stops the thread and waits for it: no event is handed on afterwards.
  ~KeyReader();

 private:
  void run();
  void readKeys();
  void readSignals();

  int inputFd_;
  int signalFd_;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  bool inputOpen_ = true;  // reader thread only
  Listener listener_;
  std::thread thread_;
};

// The keys in one read of the terminal: printable characters one by one, Return for \r or
// \n. Escape sequences (arrows, function keys) and other control bytes are dropped.
std::vector<std::string> keysIn(std::string_view bytes);
