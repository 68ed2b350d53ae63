// Fingerprints a file the way the upload request does: read whole into memory, then hashed.
// Prints the digest in the form of `openssl dgst -sha256 -r`, for comparing the two.
#include <Foundation/NSData.h>

#include <cstdio>

#include "sync/Sha256HexString.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fingerprint_file FILE\n");
    return 2;
  }
  const auto content = NSDataWithContentsOfURL(argv[1]);
  if (!content) {
    std::fprintf(stderr, "fingerprint_file: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto digest = sha256HexString(*content);
  if (!digest) {
    std::fprintf(stderr, "fingerprint_file: digest failed\n");
    return 1;
  }
  std::printf("%s *%s\n", digest->c_str(), argv[1]);
  return 0;
}
