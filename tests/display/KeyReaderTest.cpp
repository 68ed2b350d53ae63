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
}

}  // namespace
