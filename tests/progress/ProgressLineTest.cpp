// The terminal's progress line: drawn from the key window's bar, on terminals only.

#include <UIKit/UIKit.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "display/ProgressLine.h"

namespace {

// A pseudo-terminal: the line draws on its terminal side, the test reads the other side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY, here and on the other side, keeps the pair from becoming the test process's
    // controlling terminal.
    controller_ = posix_openpt(O_RDWR | O_NOCTTY);
    // A failure leaves terminal_ at -1, which SetUp turns into a failed assertion; the destructor
    // still closes whatever was opened.
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) return;
    terminal_ = open(ptsname(controller_), O_RDWR | O_NOCTTY);
    // Without this, the read in takeOutput would block once the output is used up instead of
    // returning -1 and ending the loop.
    fcntl(controller_, F_SETFL, O_NONBLOCK);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (controller_ >= 0) close(controller_);
  }

  int terminal() const { return terminal_; }
  // What has been written so far (the write is done when the line's call has returned).
  std::string takeOutput() const {
    std::string output;
    char buffer[512];
    ssize_t count = 0;
    while ((count = read(controller_, buffer, sizeof buffer)) > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    }
    return output;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIApplication::sharedApplication()->resetWindowsForTesting();
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    window_->setRootViewController(std::make_shared<UIViewController>());
    window_->makeKeyAndVisible();
    bar_ = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleBar);
    ASSERT_GE(pty_.terminal(), 0) << "no pseudo-terminal";
  }
  void TearDown() override {
    UIApplication::sharedApplication()->setDisplayObserver(nullptr);
    UIApplication::sharedApplication()->resetWindowsForTesting();
  }

  // Lives in the fixture so that the descriptor outlasts the line object, a local of the test body
  // that writes to it once more when destroyed.
  PseudoTerminal pty_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIProgressView> bar_;
};

// The bar has 24 cells. 0.999 fills 23.976 of them, which shows as 24, while its 99.9 percent is
// cut to 99, so a full bar can stand beside a number below 100%.
TEST(ProgressLineRender, ShowsTheBarsPosition) {
  EXPECT_EQ(ProgressLine::render(0.0F), "[------------------------]   0%");
  EXPECT_EQ(ProgressLine::render(0.5F), "[############------------]  50%");
  EXPECT_EQ(ProgressLine::render(0.999F), "[########################]  99%");
  EXPECT_EQ(ProgressLine::render(1.0F), "[########################] 100%");
}

TEST_F(ProgressLineTest, FollowsTheKeyWindowsBarUntilItIsHidden) {
  const auto line = showProgressOnTerminal(pty_.terminal());
  window_->addSubview(bar_);
  // The escape sequence clears to the end of the line, and the carriage return leaves the cursor
  // at its start, so the next drawing replaces this one.
  EXPECT_EQ(pty_.takeOutput(), "\033[K[------------------------]   0%\r");

  bar_->setProgress(0.5F);
  EXPECT_EQ(pty_.takeOutput(), "\033[K[############------------]  50%\r");
  bar_->setProgress(0.501F);  // looks the same: nothing is written
  // 0.501 fills 12.024 cells and is 50.1 percent: again 12 cells and 50%.
  EXPECT_EQ(pty_.takeOutput(), "");

  bar_->setHidden(true);
  EXPECT_EQ(pty_.takeOutput(), "\033[K");
}

TEST_F(ProgressLineTest, BarsInsideTheWindowsContentAreNotTheAppsBar) {
  const auto line = showProgressOnTerminal(pty_.terminal());
  // The bar goes into the root controller's view here, not directly into the window as in the
  // other tests.
  window_->rootViewController()->view()->addSubview(bar_);
  bar_->setProgress(0.5F);
  EXPECT_EQ(pty_.takeOutput(), "");
}

TEST_F(ProgressLineTest, ErasesItsLineWhenTheAppEnds) {
  auto line = showProgressOnTerminal(pty_.terminal());
  window_->addSubview(bar_);
  // Throws away the first drawing, so that what is read next comes from destroying the line.
  pty_.takeOutput();
  line.reset();
  EXPECT_EQ(pty_.takeOutput(), "\033[K");
}

TEST_F(ProgressLineTest, StaysSilentWhenNotATerminal) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  {
    // The inner scope destroys the line while the pipe is still open, so an erase sequence written
    // at its end would be caught too.
    const auto line = showProgressOnTerminal(pipeEnds[1]);
    window_->addSubview(bar_);
    bar_->setProgress(0.5F);
  }
  close(pipeEnds[1]);
  char byte = 0;
  // With the write end closed, an empty pipe reads as end of file, 0; a single written byte would
  // give 1.
  EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0);
  close(pipeEnds[0]);
}

}  // namespace
