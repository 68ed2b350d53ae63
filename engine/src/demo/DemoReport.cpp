/*
 * Lays out the steps as a text table in two passes: the first measures the title and expected
 * columns, the second prints the rows, with the last column taking the width that is left.
 */
#include "demo/DemoReport.h"

#include <algorithm>

#include "display/Canvas.h"

namespace {

constexpr int kMinimumHappenedWidth = 20;
const std::string kGap = "  ";
const std::string kOk = "ok";
const std::string kFailed = "FAIL";

std::string padded(const std::string& text, int width) {
  // Text wider than the column is returned as it is; without the lower bound of 0 the negative
  // difference would become a huge length.
  return text + std::string(static_cast<std::size_t>(std::max(width - textWidth(text), 0)), ' ');
}

}  // namespace

std::string formatDemoReport(const std::vector<DemoStepReport>& steps, int width) {
  const int resultWidth = textWidth(kFailed);
  int titleWidth = textWidth("step");
  int expectedWidth = textWidth("expected");
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    titles.push_back(std::to_string(i + 1) + ". " + steps[i].title);
    titleWidth = std::max(titleWidth, textWidth(titles.back()));
    expectedWidth = std::max(expectedWidth, textWidth(steps[i].expected));
  }
  const int fixed = resultWidth + titleWidth + expectedWidth + 3 * textWidth(kGap);
  // With titles 30 wide and expectations 21, fixed is 4 + 30 + 21 + 6 = 61. Of 80 columns 19 would
  // be left, so the minimum of 20 wins and the table is 81 wide.
  const int happenedWidth = std::max(width - fixed, kMinimumHappenedWidth);

  std::string table = padded("", resultWidth) + kGap + padded("step", titleWidth) + kGap +
                      padded("expected", expectedWidth) + kGap + "happened\n";
  table += std::string(static_cast<std::size_t>(fixed + happenedWidth), '-') + "\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    auto happened = wrapToWidth(step.happened.empty() ? "(not run)" : step.happened, happenedWidth);
    // A row needs at least one line, or it would get no newline.
    if (happened.empty()) happened.emplace_back();
    for (const auto& [cell, cellWidth] :
         {std::pair{step.asExpected ? kOk : kFailed, resultWidth}, std::pair{titles[i], titleWidth},
          std::pair{step.expected, expectedWidth}}) {
      table += padded(cell, cellWidth);
      table += kGap;
    }
    for (std::size_t line = 0; line < happened.size(); ++line) {
      if (line > 0) table.append(static_cast<std::size_t>(fixed), ' ');
      table += happened[line];
      table += '\n';
    }
  }
  return table;
}
