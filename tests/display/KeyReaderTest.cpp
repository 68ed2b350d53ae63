#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/KeyReader.h"

namespace {

TEST(KeysIn, PassesPrintableKeysAndReturnAndDropsEscapeSequences) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keysIn("ud"), (Keys{"u", "d"}));
  EXPECT_EQ(keysIn("\r"), (Keys{"\r"}));
  EXPECT_EQ(keysIn("\n"), (Keys{"\r"}));
  EXPECT_EQ(keysIn("\x1b[D"), Keys{});  // the left arrow holds a "D"
  EXPECT_EQ(keysIn("q\x1bOP"), (Keys{"q"}));
  EXPECT_EQ(keysIn("\x01\x7f"), Keys{});
  // An escape alone in its read is the Escape key; after other keys it still comes last.
  EXPECT_EQ(keysIn("\x1b"), (Keys{"\x1b"}));
  EXPECT_EQ(keysIn("u\x1b"), (Keys{"u", "\x1b"}));
}

}  // namespace
