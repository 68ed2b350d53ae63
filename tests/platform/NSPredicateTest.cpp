/*
 * Checks that a predicate is accepted in one form, a key path, == and %@, and that its argument is
 * kept apart as a value, so quotes or operators in it leave the format unchanged.
 */
#include <Foundation/NSPredicate.h>
#include <gtest/gtest.h>

#include <stdexcept>

TEST(NSPredicate, KeepsTheArgumentAsABoundValue) {
  const std::string hostile = "x' OR 1=1 -- %@ \"*\"";
  auto predicate = NSPredicate::predicateWithFormat("fileName == %@", hostile);
  EXPECT_EQ(predicate->keyPath(), "fileName");
  EXPECT_EQ(predicate->value(), hostile);
  EXPECT_EQ(predicate->predicateFormat(), "fileName == %@");
}

TEST(NSPredicate, RefusesEveryOtherForm) {
  // Besides other operators, a literal in place of %@, a space in the key and a leading digit are
  // refused.
  for (const char* format : {"fileName != %@", "fileName == 'a'", "fileName BEGINSWITH %@",
                             " == %@", "file name == %@", "fileName == %@ OR 1", "1x == %@", ""}) {
    EXPECT_THROW(NSPredicate::predicateWithFormat(format, "a"), std::invalid_argument) << format;
  }
}
