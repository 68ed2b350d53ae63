/*
 * Keeps dated backups of a save file in a folder of its own under the state folder.
 * keepLocalBackup checks the file, makes the folder, then hard-links the save under a time stamp,
 * or copies it where a link cannot be made. After that it syncs the folder and removes the oldest
 * backups beyond the limit. The names carry the order: localBackups sorts by path, and
 * removeOldest relies on that.
 */
#include "device/LocalBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "device/PrivateFolder.h"

namespace fs = std::filesystem;

namespace {

// Names that begin so are backups being copied, never listed nor counted.
constexpr const char* kPartialPrefix = ".partial-";
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Closes the descriptor it holds.
struct OpenFile {
  // Negative when the open failed; callers test for that, and the destructor then closes nothing.
  int fd = -1;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// "2025-01-31T12-34-56.123456789Z": sorts as time does, and is a plain file name.
std::string timeStamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  const std::time_t whole = seconds.count();
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &utc);
  char stamp[48];
  // Nine digits with leading zeros keep text order equal to time order: 5 ns gives ".000000005",
  // which sorts before ".000000010".
  std::snprintf(stamp, sizeof stamp, "%s.%09lldZ", text,
                static_cast<long long>(nanoseconds.count()));
  return stamp;
}

ValueOrError<fs::path> failure(int errnoValue, const std::string& what) {
  return ValueOrError<fs::path>::failure(NSError::posixError(errnoValue, what));
}

// Flushes the folder's entries, so that a new backup's name reaches the disk too. Best effort: a
// failure is not reported.
void syncFolder(const fs::path& folder) {
  const OpenFile handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.fd >= 0) ::fsync(handle.fd);
}

// 0 or the errno value. In the kernel where it can; between filesystems that cannot share the
// work, through a buffer.
int copyContents(int in, int out) {
  bool inKernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (inKernel) {
      const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
      if (copied > 0) continue;
      if (copied == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        return errno;
      }
      // Both file offsets have moved past what the kernel already copied, so the buffered loop
      // carries on from there instead of starting over.
      inKernel = false;
      buffer.resize(kCopyPiece);
    }
    const ssize_t read = ::read(in, buffer.data(), buffer.size());
    if (read == 0) return 0;
    if (read < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than asked, so the rest of the piece is offered again until none
    // is left.
    for (ssize_t written = 0; written < read;) {
      const ssize_t step =
          ::write(out, buffer.data() + written, static_cast<std::size_t>(read - written));
      if (step < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += step;
    }
  }
}

// Copies the regular file `source` to `target` through a partial file beside it, synced
// before it takes its name. 0 or the errno value.
int copyWhole(const fs::path& source, const fs::path& target) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // waiting on a FIFO; fstat then judges the very file that was opened.
  const OpenFile in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return errno;
  struct stat status {};
  if (::fstat(in.fd, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;

  const fs::path partial = target.parent_path() / (kPartialPrefix + target.filename().string());
  // O_EXCL makes an existing partial file an error, and the return below comes before the unlink,
  // so a partial made by another copy is left alone.
  const OpenFile out(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return errno;
  int error = copyContents(in.fd, out.fd);
  if (error == 0 && ::fsync(out.fd) != 0) error = errno;
  if (error == 0 && ::rename(partial.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(partial.c_str());
  return error;
}

void removeOldest(const fs::path& stateFolder, const SaveFileKey& key) {
  auto backups = localBackups(stateFolder, key);
  if (backups.size() <= kLocalBackupsKept) return;
  // The oldest sort first, so cutting the kept number off the end leaves those to delete: with 5
  // backups and a limit of 3, the first 2.
  backups.resize(backups.size() - kLocalBackupsKept);
  for (const auto& old : backups) {
    std::error_code ignored;
    fs::remove(old, ignored);
  }
}

}  // namespace

fs::path localBackupFolder(const fs::path& stateFolder, const SaveFileKey& key) {
  // relative_path drops the leading slash, because appending an absolute path would replace
  // everything before it: "/home/saves" lands in "backups/home/saves".
  return stateFolder / "backups" / fs::path(key.directory).relative_path() / key.saveName;
}

std::vector<fs::path> localBackups(const fs::path& stateFolder, const SaveFileKey& key) {
  std::vector<fs::path> backups;
  std::error_code error;
  // A folder that cannot be opened, such as one not made yet, sets error and gives an empty list.
  for (fs::directory_iterator entries(localBackupFolder(stateFolder, key), error), end;
       !error && entries != end; entries.increment(error)) {
    if (entries->path().filename().string().starts_with(kPartialPrefix)) continue;
    backups.push_back(entries->path());
  }
  std::sort(backups.begin(), backups.end());
  return backups;
}

ValueOrError<fs::path> keepLocalBackup(const fs::path& stateFolder, const SaveFileKey& key,
                                       const fs::path& saveFile) {
  struct stat status {};
  // lstat does not follow links, so a save that is itself a symbolic link is refused below.
  if (::lstat(saveFile.c_str(), &status) != 0) {
    return failure(errno, "Could not keep a backup of " + saveFile.string());
  }
  if (!S_ISREG(status.st_mode)) {
    return failure(EINVAL,
                   "Could not keep a backup of " + saveFile.string() + ": not a regular file");
  }
  const fs::path folder = localBackupFolder(stateFolder, key);
  std::error_code folderError;
  if (!makePrivateFolders(folder, folderError)) {
    return failure(folderError.value(), "Could not make the backup folder " + folder.string());
  }

  fs::path backup = folder / timeStamp();
  // Linked where it can be: the download puts a new file in the save's place, so this link
  // keeps the replaced bytes as they are.
  int error = ::link(saveFile.c_str(), backup.c_str()) == 0 ? 0 : errno;
  // These say that a link cannot be made here, as across file systems (EXDEV) or at the link limit
  // (EMLINK). Other errors are final, among them EEXIST when the stamp's name is taken.
  if (error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP) {
    error = copyWhole(saveFile, backup);
  }
  if (error != 0) {
    return failure(error,
                   "Could not keep a backup of " + saveFile.string() + " in " + folder.string());
  }
  syncFolder(folder);
  removeOldest(stateFolder, key);
  return ValueOrError<fs::path>::success(std::move(backup));
}
