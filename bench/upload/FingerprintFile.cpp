// Fingerprints a file the way the upload request does: opened only when it is a regular file,
// streamed through a fixed buffer. Prints the digest in the form of `openssl dgst -sha256 -r`,
// for comparing the two.
#include <cstdio>

#include "sync/RegularFile.h"
#include "sync/Sha256HexString.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fingerprint_file FILE\n");
    return 2;
  }
  const UniqueFileDescriptor file = openRegularFileForReading(argv[1]);
  if (!file.isOpen()) {
    std::fprintf(stderr, "fingerprint_file: %s is not a readable regular file\n", argv[1]);
    return 1;
  }
  const FileFingerprint fingerprint = sha256HexStringOfFile(file.get());
  if (!fingerprint.ok() || !fingerprint.value()) {
    std::fprintf(stderr, "fingerprint_file: cannot fingerprint %s\n", argv[1]);
    return 1;
  }
  std::printf("%s *%s\n", fingerprint.value()->c_str(), argv[1]);
  return 0;
}
