#pragma once
// A grid of character cells that a frame of the terminal screen is drawn on, then written out
// in one piece. A cell holds one UTF-8 code point; each counts as one column wide.

#include <string>
#include <string_view>
#include <vector>

enum class CellStyle { Plain, Bold, Dim, Reverse };

struct CellRect {
  int column = 0;
  int row = 0;
  int width = 0;
  int height = 0;
};

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Writes `text` rightwards from (column, row), at most `maxWidth` cells; whatever falls
  // outside the canvas is left out.
  void put(int column, int row, std::string_view text, CellStyle style = CellStyle::Plain,
           int maxWidth = -1);
  // Fills `area` with `glyph`.
  void fill(const CellRect& area, std::string_view glyph, CellStyle style = CellStyle::Plain);
  // A box along the edge of `area`, its inside cleared.
  void box(const CellRect& area, CellStyle style = CellStyle::Plain);

  // The row's text without styles (tests and logs read it).
  std::string rowText(int row) const;
  // The frame for a terminal of `terminal` size: every row placed absolutely, styles as SGR,
  // and whatever the terminal shows beyond the canvas cleared.
  std::string toAnsi(const TerminalSize& terminal) const;

 private:
  struct Cell {
    std::string glyph = " ";
    CellStyle style = CellStyle::Plain;
  };
  Cell* cellAt(int column, int row);

  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// `text` cut to `width` columns, with "..." at the end when something had to go.
std::string truncateToWidth(std::string_view text, int width);
// Number of columns `text` takes (its code points).
int textWidth(std::string_view text);
// `text` broken into lines of at most `width` columns, at spaces where possible.
std::vector<std::string> wrapToWidth(std::string_view text, int width);
