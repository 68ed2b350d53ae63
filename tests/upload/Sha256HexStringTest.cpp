/*
 * Checks the hex digest of bytes in memory against fixed digests, then uses that same function as
 * the yardstick for the digest of an open file. The fixed vectors therefore carry the rest: an
 * error shared by both functions would pass the file comparison and show only against them. A file
 * that cannot be read yields an error code in place of a digest.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sync/Sha256HexString.h"

namespace {

struct DigestCase {
  const char* name;
  // A std::string rather than a C string, so that the input can hold a zero byte.
  std::string input;
  std::string hex;
  // Without this, a failing case would print its whole input, a million characters for one of
  // them.
  friend void PrintTo(const DigestCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class Sha256HexStringTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256HexStringTest, MatchesTheStandardDigest) {
  const auto& input = GetParam().input;
  const std::vector<std::uint8_t> bytes(input.begin(), input.end());
  EXPECT_EQ(sha256HexString(bytes), GetParam().hex);
}

// FIPS 180-4 examples, plus digests with leading zero nibbles in their bytes.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256HexStringTest,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"MillionAs", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"NulByte", std::string("\0", 1),
                   "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace

// The streamed file fingerprint is the digest of every byte, across the edges of its buffer.
namespace {

class FileFingerprintTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileFingerprintTest, EqualsTheDigestOfTheWholeContent) {
  std::vector<std::uint8_t> content(GetParam());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // i * 131 alone repeats every 256 bytes; the shifted term changes every 512, so byte 0 is 0
    // but byte 512 is 1.
    content[i] = static_cast<std::uint8_t>((i * 131U) ^ (i >> 9U));
  }
  const int file = ::memfd_create("save", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // The write left the offset at the end of the file; rewinding lets a read from the current
  // position start at byte 0.
  ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);

  const FileFingerprint fingerprint = sha256HexStringOfFile(file);
  ::close(file);

  ASSERT_TRUE(fingerprint.ok());
  EXPECT_EQ(fingerprint.value(), sha256HexString(content));
}

// 1048576 bytes. The sizes fall one below, on and one above it, with an empty file and one of
// several MiB plus a remainder of 7.
constexpr std::size_t kMiB = std::size_t{1} << 20U;
INSTANTIATE_TEST_SUITE_P(Sizes, FileFingerprintTest,
                         ::testing::Values(0, 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7),
                         [](const auto& testInfo) { return std::to_string(testInfo.param); });

TEST(FileFingerprint, AReadThatFailsIsNoFingerprint) {
  // No open file has descriptor -1, so the read fails with EBADF, which must come back as the
  // error's code.
  const FileFingerprint fingerprint = sha256HexStringOfFile(-1);
  ASSERT_FALSE(fingerprint.ok());
  EXPECT_EQ(fingerprint.error().code(), EBADF);
}

}  // namespace
