/*
 * Draws text, fills and boxes into a row-by-row array of styled cells and turns the result into
 * one string of terminal escape sequences. Every drawing method reaches its cells through cellAt,
 * which does the clipping, so callers may pass positions partly or wholly off the canvas. Text is
 * cut into code points by codePoints, and drawing, measuring, truncating and wrapping all count
 * with it, so a width measured here matches the cells that put uses.
 */
#include "display/Canvas.h"

#include <algorithm>

namespace {

// The code points of `text`, each as its bytes. A stray continuation byte stands alone, so
// broken text still draws (as something) instead of shifting the rest of the row.
std::vector<std::string_view> codePoints(std::string_view text) {
  std::vector<std::string_view> points;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: in "é" 0xC3 means two bytes, which then take one cell.
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // A sequence cut off by the end of the text keeps just the bytes that are there.
    length = std::min(length, text.size() - at);
    points.push_back(text.substr(at, length));
    at += length;
  }
  return points;
}

bool isControl(std::string_view glyph) {
  const auto first = static_cast<unsigned char>(glyph.front());
  return first < 0x20 || first == 0x7F;
}

// Each sequence starts with a reset (0), so it replaces the style before it; without that, Dim
// after Bold would add to it.
const char* sgrFor(CellStyle style) {
  switch (style) {
    case CellStyle::Plain:
      return "\x1b[0m";
    case CellStyle::Bold:
      return "\x1b[0;1m";
    case CellStyle::Dim:
      return "\x1b[0;2m";
    case CellStyle::Reverse:
      return "\x1b[0;7m";
  }
  return "\x1b[0m";
}

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

// Null when the position is outside, which callers must check. Cells lie row by row: with a width
// of 80, column 5 of row 2 is index 165.
Canvas::Cell* Canvas::cellAt(int column, int row) {
  if (column < 0 || row < 0 || column >= width_ || row >= height_) return nullptr;
  return &cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(column)];
}

// `written` also counts code points that fall outside, so text put at column -2 shows from its
// third code point on, at column 0. A negative `maxWidth` means no limit.
void Canvas::put(int column, int row, std::string_view text, CellStyle style, int maxWidth) {
  int written = 0;
  for (const auto glyph : codePoints(text)) {
    if (maxWidth >= 0 && written >= maxWidth) return;
    // Control characters would move the terminal's cursor: they show as a blank.
    if (Cell* cell = cellAt(column + written, row)) {
      cell->glyph = isControl(glyph) ? " " : std::string(glyph);
      cell->style = style;
    }
    ++written;
  }
}

void Canvas::fill(const CellRect& area, std::string_view glyph, CellStyle style) {
  for (int row = area.row; row < area.row + area.height; ++row) {
    for (int column = area.column; column < area.column + area.width; ++column) {
      if (Cell* cell = cellAt(column, row)) {
        cell->glyph = std::string(glyph);
        cell->style = style;
      }
    }
  }
}

// Needs at least 2 by 2 cells for its corners; a smaller area is left untouched, not even cleared.
// For 5 by 3 cells at (0, 0), `right` is 4 and `bottom` is 2, the horizontal edges cover columns 1
// to 3, and the corners come last.
void Canvas::box(const CellRect& area, CellStyle style) {
  if (area.width < 2 || area.height < 2) return;
  fill(area, " ");
  const int right = area.column + area.width - 1;
  const int bottom = area.row + area.height - 1;
  fill({area.column + 1, area.row, area.width - 2, 1}, "-", style);
  fill({area.column + 1, bottom, area.width - 2, 1}, "-", style);
  fill({area.column, area.row + 1, 1, area.height - 2}, "|", style);
  fill({right, area.row + 1, 1, area.height - 2}, "|", style);
  for (const auto& [column, row] : {std::pair{area.column, area.row}, std::pair{right, area.row},
                                    std::pair{area.column, bottom}, std::pair{right, bottom}}) {
    put(column, row, "+", style);
  }
}

std::string Canvas::rowText(int row) const {
  std::string text;
  if (row < 0 || row >= height_) return text;
  for (int column = 0; column < width_; ++column) {
    text += cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(column)]
                .glyph;
  }
  return text;
}

std::string Canvas::toAnsi(const TerminalSize& terminal) const {
  std::string out;
  const int rows = std::min(height_, terminal.rows);
  const int columns = std::min(width_, terminal.columns);
  for (int row = 0; row < rows; ++row) {
    // Terminal positions count from 1, canvas rows from 0.
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    CellStyle current = CellStyle::Plain;
    out += sgrFor(current);
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(column)];
      if (cell.style != current) {
        current = cell.style;
        out += sgrFor(current);
      }
      out += cell.glyph;
    }
    out += "\x1b[0m";
    // Only when the row ends before the terminal's edge: at the edge the cursor waits on the
    // last cell, and clearing from there would wipe it.
    if (columns < terminal.columns) out += "\x1b[K";
  }
  if (rows < terminal.rows) out += "\x1b[" + std::to_string(rows + 1) + ";1H\x1b[J";
  return out;
}

int textWidth(std::string_view text) {
  return static_cast<int>(codePoints(text).size());
}

std::string truncateToWidth(std::string_view text, int width) {
  if (width <= 0) return {};
  const auto points = codePoints(text);
  if (static_cast<int>(points.size()) <= width) return std::string(text);
  // The dots count towards the width: at width 5 "abcdefgh" becomes "ab...", and at width 2 there
  // is room for ".." alone.
  const int kept = std::max(width - 3, 0);
  std::string result;
  for (int i = 0; i < kept; ++i) result += points[static_cast<std::size_t>(i)];
  result += std::string_view("...").substr(0, static_cast<std::size_t>(width - kept));
  return result;
}

namespace {

// Words are gathered in `line` until the next would not fit with its space, so runs of spaces
// shrink to one, and leading and trailing ones vanish. Needs `width` above 0, or the splitting
// loop would never end; wrapToWidth checks that.
void wrapParagraph(std::string_view text, int width, std::vector<std::string>& lines) {
  std::string line;
  int lineWidth = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, space - at);
    at = space + 1;
    if (word.empty()) continue;
    // A word longer than a line is split across lines.
    while (textWidth(word) > width) {
      if (lineWidth > 0) {
        lines.push_back(std::move(line));
        // A moved-from string has no certain content, so it is cleared before reuse.
        line.clear();
        lineWidth = 0;
      }
      const auto points = codePoints(word);
      std::size_t bytes = 0;
      for (int i = 0; i < width; ++i) bytes += points[static_cast<std::size_t>(i)].size();
      lines.emplace_back(word.substr(0, bytes));
      word.remove_prefix(bytes);
    }
    if (word.empty()) continue;
    const int wordWidth = textWidth(word);
    if (lineWidth > 0 && lineWidth + 1 + wordWidth > width) {
      lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
    }
    if (lineWidth > 0) {
      line += ' ';
      ++lineWidth;
    }
    line += word;
    lineWidth += wordWidth;
  }
  if (lineWidth > 0) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrapToWidth(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  // A line break in the text always breaks the line.
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // A blank line in the text adds no line to the result.
    wrapParagraph(text.substr(at, end - at), width, lines);
    at = end + 1;
  }
  return lines;
}
