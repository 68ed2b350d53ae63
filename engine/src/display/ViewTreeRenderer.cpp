/*
 * Paints a window's view tree onto a character canvas, then whatever its controllers present on
 * top. Views are walked parent first, adding up origins, and each frame is scaled from points to
 * cells and clipped to the area before its caption and content are drawn. The chain of presented
 * controllers is then followed from the root outwards, so later ones paint over earlier ones.
 * Alerts skip the scaling: their box is laid out directly in cells from the text they hold.
 */
#include "display/ViewTreeRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kAlertMessageWidth = 44;

// From points in the window to cells of the area.
class PointsToCells {
 public:
  PointsToCells(CGSize bounds, const CellRect& area) : bounds_(bounds), area_(area) {}

  // Scales the edges rather than the sizes, so views that touch in points also touch in cells. In
  // a window 480 points high on 24 rows, a view at y 470 and 4 high has both edges in row 23 and
  // is raised from 0 to 1 row.
  CellRect map(const CGRect& rect) const {
    const int left = column(rect.origin.x);
    const int top = row(rect.origin.y);
    const int right = column(rect.origin.x + rect.size.width);
    const int bottom = row(rect.origin.y + rect.size.height);
    // Anything with a size takes at least one cell, so that thin views still show.
    return {left, top, std::max(right - left, rect.size.width > 0 ? 1 : 0),
            std::max(bottom - top, rect.size.height > 0 ? 1 : 0)};
  }
  const CellRect& area() const { return area_; }

 private:
  int column(CGFloat x) const { return area_.column + scale(x, bounds_.width, area_.width); }
  int row(CGFloat y) const { return area_.row + scale(y, bounds_.height, area_.height); }
  // Rounds down, also for negative values, so a view just left of the window lands in the column
  // before the area. A window without a size maps everything to 0 instead of dividing by zero.
  static int scale(CGFloat value, CGFloat total, int cells) {
    if (!(total > 0)) return 0;
    return static_cast<int>(std::floor(value * cells / total));
  }

  CGSize bounds_;
  CellRect area_;
};

// Only what lies inside the area is drawn.
CellRect clip(const CellRect& rect, const CellRect& area) {
  const int left = std::max(rect.column, area.column);
  const int top = std::max(rect.row, area.row);
  const int right = std::min(rect.column + rect.width, area.column + area.width);
  const int bottom = std::min(rect.row + rect.height, area.row + area.height);
  // A rectangle wholly outside comes out with width or height 0, which the drawing functions test
  // for before they draw.
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

int middleRow(const CellRect& cells) {
  // With an even height this is the upper of the two middle rows: height 4 gives the second row.
  return cells.row + (cells.height - 1) / 2;
}

void drawProgressBar(Canvas& canvas, const CellRect& cells, const UIProgressView& bar) {
  // Two brackets and at least one cell of track are needed.
  if (cells.width < 3 || cells.height < 1) return;
  const int track = cells.width - 2;
  // A bar 12 cells wide has a track of 10, and progress 0.37 rounds to 4 filled cells. The clamp
  // keeps both fills within the track.
  const int filled = std::clamp(
      static_cast<int>(std::lround(bar.progress() * static_cast<float>(track))), 0, track);
  const int row = middleRow(cells);
  canvas.put(cells.column, row, "[");
  canvas.fill({cells.column + 1, row, filled, 1}, "#", CellStyle::Bold);
  canvas.fill({cells.column + 1 + filled, row, track - filled, 1}, "-", CellStyle::Dim);
  canvas.put(cells.column + cells.width - 1, row, "]");
}

void drawLabel(Canvas& canvas, const CellRect& cells, const UILabel& label) {
  if (cells.width < 1 || cells.height < 1) return;
  canvas.put(cells.column, middleRow(cells), truncateToWidth(label.text(), cells.width));
}

// The view's name, as a screen reader would say it, to its left with a column of air, where
// there is room for it.
void drawCaption(Canvas& canvas, const CellRect& cells, const CellRect& area,
                 const std::string& caption) {
  const int width = textWidth(caption);
  const int column = cells.column - 1 - width;
  if (caption.empty() || cells.height < 1 || column < area.column) return;
  canvas.put(column, middleRow(cells), caption, CellStyle::Dim);
}

void drawView(Canvas& canvas, const PointsToCells& mapping, const UIView& view, CGPoint origin) {
  if (view.isHidden()) return;
  const CGRect frame = view.frame();
  // Frames are relative to the parent, so the origin handed to the subviews is this view's own
  // position in the window.
  const CGPoint at{origin.x + frame.origin.x, origin.y + frame.origin.y};
  // Clipping is against the whole area, not the parent, so a subview that reaches outside its
  // parent still shows there.
  const CellRect cells = clip(mapping.map(CGRect{at, frame.size}), mapping.area());
  drawCaption(canvas, cells, mapping.area(), view.accessibilityLabel());
  if (const auto* bar = dynamic_cast<const UIProgressView*>(&view)) {
    drawProgressBar(canvas, cells, *bar);
  } else if (const auto* label = dynamic_cast<const UILabel*>(&view)) {
    drawLabel(canvas, cells, *label);
  }
  for (const auto& subview : view.subviews()) drawView(canvas, mapping, *subview, at);
}

struct Segment {
  std::string text;
  CellStyle style;
};

// The alert's buttons side by side. The one Return presses, the first of the default style,
// stands out.
std::vector<Segment> buttonsRow(const UIAlertController& alert) {
  std::vector<Segment> row;
  bool returnButtonFound = false;
  for (const auto& action : alert.actions()) {
    if (!row.empty()) row.push_back({"  ", CellStyle::Plain});
    const bool isReturnButton = !returnButtonFound && action->style() == UIAlertActionStyleDefault;
    returnButtonFound = returnButtonFound || isReturnButton;
    row.push_back(
        {"[ " + action->title() + " ]", isReturnButton ? CellStyle::Reverse : CellStyle::Plain});
  }
  return row;
}

int widthOf(const std::vector<Segment>& segments) {
  int width = 0;
  for (const auto& segment : segments) width += textWidth(segment.text);
  return width;
}

void drawAlert(Canvas& canvas, const CellRect& area, const UIAlertController& alert) {
  // The box is 4 cells wider than its text, which leaves at least 2 free in the area: 80 columns
  // give 44, 30 columns give 24.
  const int maxInner = std::max(std::min(kAlertMessageWidth, area.width - 6), 1);
  const std::string title = truncateToWidth(alert.title(), maxInner);
  auto message = wrapToWidth(alert.message(), maxInner);
  // Title, blank, message, blank, buttons and the border must fit the area.
  const auto maxMessageLines = static_cast<std::size_t>(std::max(area.height - 6, 1));
  if (message.size() > maxMessageLines) {
    // The box is 6 rows taller than the message, so an area of 24 rows keeps at most 18 message
    // lines.
    message.resize(maxMessageLines);
    message.back() = truncateToWidth(message.back() + " ...", maxInner);
  }
  const auto buttons = buttonsRow(alert);

  int inner = std::max(textWidth(title), widthOf(buttons));
  for (const auto& line : message) inner = std::max(inner, textWidth(line));
  // The message keeps to a readable width; the buttons may widen the box as far as it fits.
  const int widest = std::max(maxInner, std::min(widthOf(buttons), area.width - 6));
  // 16 is the least inner width for short texts, unless the area allows less.
  inner = std::min(std::max(inner, 16), widest);

  // Inside a border, with a column of air on each side.
  const int lines = 1 + 1 + static_cast<int>(message.size()) + 1 + 1;
  // Centred, with halves rounded down: inner 44 in 80 columns starts (80 - 48) / 2 = 16 columns
  // in. An alert taller than the area starts at its top row.
  const CellRect box{area.column + (area.width - inner - 4) / 2,
                     area.row + std::max((area.height - lines - 2) / 2, 0), inner + 4, lines + 2};
  canvas.box(box, CellStyle::Bold);

  const int left = box.column + 2;
  const auto centred = [&](int width) { return left + std::max((inner - width) / 2, 0); };
  int row = box.row + 1;
  canvas.put(centred(textWidth(title)), row, title, CellStyle::Bold, inner);
  row += 2;
  for (const auto& line : message) canvas.put(left, row++, line, CellStyle::Plain, inner);
  ++row;
  const int right = left + inner;
  int column = centred(widthOf(buttons));
  for (const auto& segment : buttons) {
    // Passes the cells left before the box's right padding, so that a row of buttons too wide for
    // the box is limited there.
    canvas.put(column, row, segment.text, segment.style, std::max(right - column, 0));
    column += textWidth(segment.text);
  }
}

}  // namespace

// Area cells stand for the window's own size, so only the origin of its frame is ignored.
void drawWindow(Canvas& canvas, const CellRect& area, UIWindow& window) {
  const CGRect bounds = window.frame();
  const PointsToCells mapping(bounds.size, area);
  if (window.isHidden()) return;
  for (const auto& subview : window.subviews()) drawView(canvas, mapping, *subview, CGPoint{});

  auto presenter = window.rootViewController();
  while (presenter) {
    // Each round draws what the current controller presents, then moves on to it, until one
    // presents nothing.
    const auto presented = presenter->presentedViewController();
    if (!presented) break;
    if (const auto alert = std::dynamic_pointer_cast<UIAlertController>(presented)) {
      drawAlert(canvas, area, *alert);
    } else {
      // A full-screen controller covers what is below it.
      canvas.fill(area, " ");
      drawView(canvas, mapping, *presented->view(), CGPoint{});
    }
    presenter = presented;
  }
}
