#pragma once
// An open file descriptor that is closed when its owner goes.

#include <unistd.h>

#include <cerrno>
#include <utility>

class UniqueFileDescriptor {
 public:
  UniqueFileDescriptor() = default;
  explicit UniqueFileDescriptor(int fileDescriptor) : fileDescriptor_(fileDescriptor) {}
  UniqueFileDescriptor(UniqueFileDescriptor&& other) noexcept
      : fileDescriptor_(std::exchange(other.fileDescriptor_, -1)) {}
  UniqueFileDescriptor& operator=(UniqueFileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fileDescriptor_ = std::exchange(other.fileDescriptor_, -1);
    }
    return *this;
  }
  UniqueFileDescriptor(const UniqueFileDescriptor&) = delete;
  UniqueFileDescriptor& operator=(const UniqueFileDescriptor&) = delete;
  ~UniqueFileDescriptor() { reset(); }

  int get() const { return fileDescriptor_; }
  bool isOpen() const { return fileDescriptor_ >= 0; }
  void reset() {
    if (fileDescriptor_ >= 0) ::close(std::exchange(fileDescriptor_, -1));
  }
  // Closes now, so that a failing close can be seen; returns 0 or the errno value.
  int close() {
    const int result = ::close(std::exchange(fileDescriptor_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fileDescriptor_ = -1;
};
