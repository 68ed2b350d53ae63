/*
 * Compares SHA-256 digests with known hex values, once through the one-shot call and once through
 * init, update and final, and checks that the one-shot call returns null when a buffer is missing.
 */
#include <CommonCrypto/CommonDigest.h>
#include <gtest/gtest.h>

#include <string>

namespace {
std::string hex(const unsigned char* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < CC_SHA256_DIGEST_LENGTH; ++i) {
    // The high half of the byte goes first: 0xba gives 11 and then 10, written as "ba".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}
}  // namespace

TEST(CC_SHA256, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    ASSERT_EQ(CC_SHA256(c.input.data(), static_cast<CC_LONG>(c.input.size()), digest), digest);
    EXPECT_EQ(hex(digest), c.digest);

    CC_SHA256_CTX context;
    ASSERT_EQ(CC_SHA256_Init(&context), 1);
    // The million bytes go in as 244 pieces of 4096 and a last one of 576, so the context has to
    // carry its state from one update to the next.
    for (std::size_t at = 0; at < c.input.size(); at += 4096) {
      const auto piece = std::min<std::size_t>(4096, c.input.size() - at);
      ASSERT_EQ(CC_SHA256_Update(&context, c.input.data() + at, static_cast<CC_LONG>(piece)), 1);
    }
    unsigned char streamed[CC_SHA256_DIGEST_LENGTH];
    ASSERT_EQ(CC_SHA256_Final(streamed, &context), 1);
    EXPECT_EQ(hex(streamed), c.digest);
  }
}

TEST(CC_SHA256, ReportsFailureForMissingBuffers) {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  EXPECT_EQ(CC_SHA256(nullptr, 4, digest), nullptr);
  EXPECT_EQ(CC_SHA256("abc", 3, nullptr), nullptr);
}
