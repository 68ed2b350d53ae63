// The key window drawn on a canvas: views at their frames scaled to cells, alerts on top.

#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "display/Canvas.h"
#include "display/ViewTreeRenderer.h"

namespace {

// A window of 400 x 800 points on 80 x 20 cells: 5 points a column, 40 points a row.
class ViewTreeRendererTest : public ::testing::Test {
 protected:
  // The application object is shared by all tests in the process, so windows left by an earlier
  // one are cleared before this one becomes key.
  void SetUp() override {
    UIApplication::sharedApplication()->resetWindowsForTesting();
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 400, 800));
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // Runs what the test left on the main queue while its window still stands, so that none of it
  // runs during a later test.
  void TearDown() override {
    dispatch_main_queue_drain();
    UIApplication::sharedApplication()->resetWindowsForTesting();
  }

  // Starts from a new canvas each time, so a test can change the views and draw again without
  // seeing remains of the earlier drawing.
  Canvas draw() {
    Canvas canvas(80, 20);
    drawWindow(canvas, {0, 0, 80, 20}, *window_);
    return canvas;
  }
  std::shared_ptr<UIProgressView> addBar(CGRect frame, float progress) {
    auto bar = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault);
    bar->setFrame(frame);
    bar->setProgress(progress);
    root_->view()->addSubview(bar);
    return bar;
  }
  std::shared_ptr<UILabel> addLabel(CGRect frame, const std::string& text) {
    auto label = UILabel::initWithFrame(frame);
    label->setText(text);
    root_->view()->addSubview(label);
    return label;
  }
  static int count(const std::string& row, char glyph) {
    return static_cast<int>(std::count(row.begin(), row.end(), glyph));
  }

  std::shared_ptr<UIViewController> root_ = std::make_shared<UIViewController>();
  std::shared_ptr<UIWindow> window_;
};

TEST_F(ViewTreeRendererTest, DrawsABarAtItsFrameFilledToItsProgress) {
  // 200 points down at 40 a row is row 5. The bar is only half a row high but still gets one whole
  // row, and the rows around it stay blank.
  addBar(CGRectMake(50, 200, 200, 20), 0.25F);
  const auto canvas = draw();
  const std::string row = canvas.rowText(5);
  // 50 points in: column 10; 200 points wide: 40 columns, 38 of them track.
  EXPECT_EQ(row.find('['), 10U) << row;
  // 40 columns starting at column 10 end at column 49, and the two brackets take 2 of them.
  EXPECT_EQ(row.find(']'), 49U) << row;
  EXPECT_EQ(count(row, '#'), 10) << row;  // a quarter of 38, rounded
  // 38 x 0.25 is 9.5, which rounds up to 10 filled cells and leaves 28 empty ones.
  EXPECT_EQ(count(row, '-'), 28) << row;
  for (const int other : {4, 6}) EXPECT_EQ(canvas.rowText(other), std::string(80, ' '));
}

TEST_F(ViewTreeRendererTest, DrawsLabelsCutToTheirWidthAndLeavesOutHiddenViews) {
  // 100 points are 20 columns: 17 characters of the text and three dots.
  addLabel(CGRectMake(50, 320, 100, 20), "Uploading save game and screenshot...");
  addBar(CGRectMake(50, 400, 200, 20), 1.0F)->setHidden(true);
  const auto canvas = draw();
  EXPECT_EQ(canvas.rowText(8).substr(10, 20), "Uploading save ga...");
  // Nothing of the cut text runs on past the label's right edge at column 30.
  EXPECT_EQ(canvas.rowText(8).substr(30), std::string(50, ' '));
  EXPECT_EQ(canvas.rowText(10), std::string(80, ' '));
}

TEST_F(ViewTreeRendererTest, WritesAViewsNameToItsLeftWhereItFits) {
  addBar(CGRectMake(50, 200, 200, 20), 0.5F)->setAccessibilityLabel("Upload");
  addLabel(CGRectMake(50, 240, 200, 20), "Saving...")->setAccessibilityLabel("Status");
  // No room to the left of the window's edge: the name is left out, not cut.
  addBar(CGRectMake(10, 320, 200, 20), 0.0F)->setAccessibilityLabel("Download");
  const auto canvas = draw();
  // The frame starts at column 10. One blank column separates it from the name, whose six letters
  // take columns 3 to 8.
  EXPECT_EQ(canvas.rowText(5).substr(0, 11), "   Upload [") << canvas.rowText(5);
  EXPECT_EQ(canvas.rowText(6).substr(0, 19), "   Status Saving...") << canvas.rowText(6);
  // 10 points in is column 2, and the eight letters of the name do not fit in the two columns
  // before it.
  EXPECT_EQ(canvas.rowText(8).substr(0, 3), "  [") << canvas.rowText(8);
}

TEST_F(ViewTreeRendererTest, PlacesSubviewsInTheirSuperviewsCoordinates) {
  // The label's origin adds to the panel's: 100 + 10 points across is column 22, and 400 + 40
  // points down is row 11.
  const auto panel = UIView::initWithFrame(CGRectMake(100, 400, 200, 200));
  root_->view()->addSubview(panel);
  const auto label = UILabel::initWithFrame(CGRectMake(10, 40, 100, 20));
  label->setText("inside");
  panel->addSubview(label);
  EXPECT_EQ(draw().rowText(11).find("inside"), 22U);
}

TEST_F(ViewTreeRendererTest, DrawsAPresentedAlertAsABoxWithItsButton) {
  // Fills row 10 from edge to edge, so that any cell the alert covers is missing from the count of
  // x's.
  addLabel(CGRectMake(0, 400, 400, 40), std::string(80, 'x'));
  const auto alert = UIAlertController::alertControllerWithTitle(
      "File Not Found", "The file at path a/save could not be found.", UIAlertControllerStyleAlert);
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, nullptr));
  root_->presentViewController(alert, true, nullptr);

  const auto canvas = draw();
  std::string screen;
  // Joins the rows so that the texts are found on whichever row they land. The message has to stay
  // on one row to match, so the box must be at least its 43 characters wide.
  for (int row = 0; row < canvas.height(); ++row) screen += canvas.rowText(row) + "\n";
  EXPECT_NE(screen.find("File Not Found"), std::string::npos) << screen;
  EXPECT_NE(screen.find("The file at path a/save could not be found."), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("[ OK ]"), std::string::npos) << screen;
  // The box covers what is beneath it.
  EXPECT_NE(canvas.rowText(10).find('|'), std::string::npos) << screen;
  EXPECT_LT(count(canvas.rowText(10), 'x'), 80) << screen;

  // Performing the alert's first key command dismisses it, and the next drawing shows the covered
  // row whole again.
  alert->keyCommands().front()->perform();
  EXPECT_EQ(draw().rowText(10), std::string(80, 'x'));
}

TEST(CanvasText, WrapsAtSpacesAndSplitsOverlongWords) {
  // The first two lines are exactly 16 characters long: a line may fill the width completely.
  EXPECT_EQ(wrapToWidth("The file at path a/b could not be found.", 16),
            (std::vector<std::string>{"The file at path", "a/b could not be", "found."}));
  // The long word is cut every 4 characters. Its rest "ij" stands alone, because "ij klm" would
  // take 6.
  EXPECT_EQ(wrapToWidth("abcdefghij klm", 4),
            (std::vector<std::string>{"abcd", "efgh", "ij", "klm"}));
  EXPECT_EQ(wrapToWidth("one\ntwo", 10), (std::vector<std::string>{"one", "two"}));
  // Width counts characters, not bytes: "ü" is two bytes in UTF-8 but takes one cell, so three
  // characters fit before the dots.
  EXPECT_EQ(truncateToWidth("über alles", 6), "übe...");
  EXPECT_EQ(truncateToWidth("short", 6), "short");
}

TEST(CanvasText, ControlCharactersInTextCannotMoveTheCursor) {
  Canvas canvas(10, 1);
  canvas.put(0, 0, "a\x1b[2Jb");
  // The escape character becomes a blank and the rest stays as plain text: six cells, then four
  // blanks to fill the row.
  EXPECT_EQ(canvas.rowText(0), "a [2Jb    ");
  // The output may carry escape sequences of the canvas's own, so only the clear-screen sequence
  // from the text is looked for.
  EXPECT_EQ(canvas.toAnsi({10, 1}).find("\x1b[2J"), std::string::npos);
}

}  // namespace
