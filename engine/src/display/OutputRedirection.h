#pragma once
// Sends the process's stdout and stderr (the log, engine messages, alert lines) to a file
// while the terminal shows a full-screen display, and back afterwards.

#include <filesystem>
#include <memory>
#include <string>

class OutputRedirection {
 public:
  // nullptr with `error` filled when the file cannot be opened for appending.
  static std::unique_ptr<OutputRedirection> toFile(const std::filesystem::path& file,
                                                   std::string& error);
  OutputRedirection(const OutputRedirection&) = delete;
  OutputRedirection& operator=(const OutputRedirection&) = delete;
  ~OutputRedirection();

  // Points stdout and stderr back where they were; later calls do nothing.
  void restore();

 private:
  OutputRedirection(int savedOut, int savedErr) : savedOut_(savedOut), savedErr_(savedErr) {}

  int savedOut_;
  int savedErr_;
};
