// The floor a transfer of one file is measured against: what it costs at least to fingerprint
// the file and store a durable copy of it, done plainly. One streaming SHA-256 read through a
// fixed buffer (64 KiB), an in-kernel copy to a temporary file beside the destination, fsync,
// rename over the destination, fsync of the folder. Prints the digest.
//
// Usage: transfer_floor SOURCE DESTINATION

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Sized for the processor's cache, as the app's fingerprint is: the fastest read-and-hash here.
constexpr std::size_t kBufferSize = 64 << 10;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "transfer_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string sha256Hex(int fd) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    fail("cannot start SHA-256");
  }
  const auto buffer = std::make_unique<unsigned char[]>(kBufferSize);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.get(), kBufferSize);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(count));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
    hex += pair.data();
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: transfer_floor SOURCE DESTINATION\n");
    return 2;
  }
  const std::filesystem::path source = argv[1];
  const std::filesystem::path destination = argv[2];
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("open " + source.string());
  const std::string digest = sha256Hex(in.get());

  struct stat status {};
  if (::fstat(in.get(), &status) != 0) fail("fstat");
  const auto folder =
      destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
  const auto temporary = folder / (".floor-" + std::to_string(::getpid()) + ".tmp");
  const Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("create " + temporary.string());
  off_t inOffset = 0;
  off_t outOffset = 0;
  while (inOffset < status.st_size) {
    const ssize_t copied =
        ::copy_file_range(in.get(), &inOffset, out.get(), &outOffset,
                          static_cast<std::size_t>(status.st_size - inOffset), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      fail("copy_file_range");
    }
    if (copied == 0) break;
  }
  if (::fsync(out.get()) != 0) fail("fsync");
  if (::rename(temporary.c_str(), destination.c_str()) != 0) fail("rename");
  const Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) fail("fsync folder");
  std::printf("%s  %s\n", digest.c_str(), source.c_str());
  return 0;
}
