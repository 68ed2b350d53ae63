/*
 * Checks the tree of views, the range of progress values and when a display is told to redraw. The
 * first cases work on views alone; those on DisplayTest install an observer on the shared
 * application that counts redraws. That observer points at the fixture, and the teardown in
 * UIKitTest removes it before the fixture is destroyed.
 */
#include <Foundation/NSLog.h>
#include <UIKit/UIKit.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "UIKitTest.h"

namespace {

using ViewTest = UIKitTest;
using Views = std::vector<std::shared_ptr<UIView>>;

// A view has at most one superview and appears once among its subviews, so adding it again moves
// it, within the same parent or from another.
TEST_F(ViewTest, KeepsSubviewsInOrderAndMovesAReaddedView) {
  const auto parent = UIView::initWithFrame(CGRectZero);
  const auto other = UIView::initWithFrame(CGRectZero);
  const auto a = UIView::initWithFrame(CGRectZero);
  const auto b = UIView::initWithFrame(CGRectZero);
  const auto c = UIView::initWithFrame(CGRectZero);
  parent->addSubview(a);
  parent->addSubview(b);
  parent->addSubview(c);
  EXPECT_EQ(parent->subviews(), (Views{a, b, c}));
  EXPECT_EQ(b->superview(), parent);

  parent->addSubview(a);  // to the front, once
  EXPECT_EQ(parent->subviews(), (Views{b, c, a}));

  other->addSubview(b);  // leaves its old superview
  EXPECT_EQ(parent->subviews(), (Views{c, a}));
  EXPECT_EQ(other->subviews(), (Views{b}));
  EXPECT_EQ(b->superview(), other);

  c->removeFromSuperview();
  EXPECT_EQ(parent->subviews(), (Views{a}));
  EXPECT_EQ(c->superview(), nullptr);
  c->removeFromSuperview();  // no superview: nothing to do
  EXPECT_EQ(c->superview(), nullptr);
}

// Adding outer to its own subview would close a loop, and adding inner to itself would be the
// smallest one. Each attempt logs one line and leaves the tree unchanged.
TEST_F(ViewTest, RefusesToPutAViewInsideItself) {
  const auto outer = UIView::initWithFrame(CGRectZero);
  const auto inner = UIView::initWithFrame(CGRectZero);
  outer->addSubview(inner);
  NSLogCapture log;
  inner->addSubview(outer);
  inner->addSubview(inner);
  EXPECT_EQ(log.lines().size(), 2U);
  EXPECT_EQ(outer->superview(), nullptr);
  EXPECT_TRUE(inner->subviews().empty());
  EXPECT_EQ(outer->subviews(), (Views{inner}));
}

TEST_F(ViewTest, FindsItsWindowThroughItsSuperviews) {
  const auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 100, 200));
  const auto container = UIView::initWithFrame(CGRectZero);
  const auto leaf = UILabel::initWithFrame(CGRectZero);
  // leaf joins the container before the container joins the window, so its window changes later
  // without leaf itself being moved.
  container->addSubview(leaf);
  EXPECT_EQ(leaf->window(), nullptr);
  window->addSubview(container);
  EXPECT_EQ(leaf->window(), window);
  EXPECT_EQ(window->window(), window);
  container->removeFromSuperview();
  EXPECT_EQ(leaf->window(), nullptr);
}

TEST_F(ViewTest, ProgressIsClampedAndNotANumberReadsAsZero) {
  struct Case {
    float set;
    float reads;
  };
  // NaN needs a row of its own: it is neither below 0 nor above 1, so range comparisons alone do
  // not settle it.
  const Case cases[] = {
      {0.25F, 0.25F},
      {1.0F, 1.0F},
      {1.5F, 1.0F},
      {-0.1F, 0.0F},
      {std::numeric_limits<float>::infinity(), 1.0F},
      {-std::numeric_limits<float>::infinity(), 0.0F},
      {std::numeric_limits<float>::quiet_NaN(), 0.0F},
  };
  const auto bar = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleBar);
  EXPECT_EQ(bar->progressViewStyle(), UIProgressViewStyleBar);
  EXPECT_EQ(bar->progress(), 0.0F);
  for (const auto& [set, reads] : cases) {
    SCOPED_TRACE(set);
    // Starting from 0.5 shows that the value read comes from the call under test: the 0 expected
    // for -0.1 cannot be a leftover from the initial 0.
    bar->setProgress(0.5F);
    bar->setProgress(set);
    EXPECT_EQ(bar->progress(), reads);
    bar->setProgress(0.5F);
    bar->setProgress(set, true);
    EXPECT_EQ(bar->progress(), reads);
  }
}

class DisplayTest : public UIKitTest {
 protected:
  void SetUp() override {
    // The base SetUp clears the display observer, so it has to run before this one is installed.
    UIKitTest::SetUp();
    UIApplication::sharedApplication()->setDisplayObserver([this] { ++redraws; });
  }
  int redraws = 0;
};

TEST_F(DisplayTest, RedrawsOnEveryVisibleChangeOnly) {
  const auto parent = UIView::initWithFrame(CGRectZero);
  const auto label = UILabel::initWithFrame(CGRectZero);
  const auto bar = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault);
  ASSERT_EQ(redraws, 0);

  parent->setFrame(CGRectMake(1, 2, 3, 4));
  parent->setHidden(true);
  parent->addSubview(label);
  label->setText("Saving");
  bar->setProgress(0.5F);
  label->removeFromSuperview();
  bar->setAccessibilityLabel("Upload");
  // Seven calls, seven redraws: each changes something, even though none of these views is in a
  // window.
  EXPECT_EQ(redraws, 7);

  parent->setFrame(CGRectMake(1, 2, 3, 4));
  parent->setHidden(true);
  label->setText("Saving");
  bar->setProgress(0.5F);
  bar->setProgress(7.0F);
  bar->setProgress(1.0F);  // already clamped to 1
  bar->setAccessibilityLabel("Upload");
  // Repeating a current value costs no redraw. Only setProgress(7.0F) counts, because it moves the
  // bar from 0.5 to the clamped 1, so 7 becomes 8.
  EXPECT_EQ(redraws, 8);
  EXPECT_EQ(bar->accessibilityLabel(), "Upload");
}

// Setting "changed" runs the observer once, and its own setText neither calls it again nor causes
// another redraw afterwards. "again" then reaches the replacement observer, which brings redraws
// to 2.
TEST_F(DisplayTest, ADisplayThatChangesViewsWhileRedrawingIsNotReentered) {
  const auto label = UILabel::initWithFrame(CGRectZero);
  int depth = 0;
  int maxDepth = 0;
  const auto application = UIApplication::sharedApplication();
  application->setDisplayObserver([&] {
    ++redraws;
    // A nested call would raise depth to 2, and maxDepth would keep that after depth fell back.
    maxDepth = std::max(maxDepth, ++depth);
    label->setText("drawn " + std::to_string(redraws));
    // Replacing the display from inside it must not pull the running function away.
    application->setDisplayObserver([&] { ++redraws; });
    --depth;
  });
  label->setText("changed");
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(label->text(), "drawn 1");
  label->setText("again");
  EXPECT_EQ(redraws, 2);
}

}  // namespace
