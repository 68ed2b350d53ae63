/*
 * Checks how log lines are formatted, captured and written to stderr. A capture collects the lines
 * of all threads while it exists, and of two nested captures the inner one takes the lines until
 * it goes out of scope. With NSLogEcho::Always the lines reach stderr as well as the capture.
 */
#include <Foundation/NSLog.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

TEST(NSStringWithFormat, FillsPlaceholdersInOrder) {
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> arguments;
    const char* expected;
  };
  // A placeholder without an argument becomes (null), and %@ inside an argument stays as text
  // because filled-in text is not scanned again.
  const Case cases[] = {
      {"File not found at path: %@", {"/tmp/a b"}, "File not found at path: /tmp/a b"},
      {"Attempting %@ and %@", {"x", "y"}, "Attempting x and y"},
      {"100%% of %@", {"it"}, "100% of it"},
      {"no argument for %@", {}, "no argument for (null)"},
      {"argument text %@ is not reparsed", {"%@"}, "argument text %@ is not reparsed"},
  };
  for (const auto& c : cases) EXPECT_EQ(NSStringWithFormat(c.format, c.arguments), c.expected);
}

TEST(NSLog, CaptureCollectsLinesFromEveryThreadAndNestsInnermostFirst) {
  NSLogCapture outer;
  {
    NSLogCapture inner;
    // Joining at once puts the thread's line in before the next one, which makes the expected
    // order certain.
    std::thread([] { NSLog("from %@", std::string("a thread")); }).join();
    NSLog("Upload completed successfully.");
    EXPECT_EQ(inner.lines(),
              (std::vector<std::string>{"from a thread", "Upload completed successfully."}));
    EXPECT_EQ(inner.count("Upload completed successfully."), 1U);
  }
  NSLog("after");
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"after"});
}

TEST(NSLog, WritesThePlatformLinePrefixToStderr) {
  testing::internal::CaptureStderr();
  NSLog("hello %@", "world");
  const std::string written = testing::internal::GetCapturedStderr();
  // Date, time with milliseconds, a name, two numbers in brackets, then the message. The first
  // number is captured to be compared with the process id.
  const std::regex form(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[]+\[(\d+):(\d+)\] hello world\n$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(written, match, form)) << written;
  EXPECT_EQ(std::stoi(match[1]), getpid());
}

TEST(NSLog, AnEchoingCaptureAlsoWritesToStderrAndHandsLinesOverOnce) {
  testing::internal::CaptureStderr();
  NSLogCapture capture(NSLogEcho::Always);
  NSLog("one");
  NSLog("two");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("] one\n"), std::string::npos) << written;
  EXPECT_NE(written.find("] two\n"), std::string::npos) << written;
  EXPECT_EQ(capture.takeLines(), (std::vector<std::string>{"one", "two"}));
  NSLog("three");
  EXPECT_EQ(capture.takeLines(), std::vector<std::string>{"three"});
  // Taking the lines also removes them, so "three" came alone and nothing is left now.
  EXPECT_TRUE(capture.lines().empty());
}
