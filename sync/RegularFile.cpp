#include "sync/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

UniqueFileDescriptor openRegularFileForReading(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting.
  UniqueFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.isOpen()) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return {};
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return {};
  }
  // Reads of a regular file never block anyway; clearing the flag keeps them ordinary.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}
