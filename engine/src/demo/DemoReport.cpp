#include "demo/DemoReport.h"

#include <algorithm>

namespace {

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

std::string formatDemoReport(const std::vector<DemoStepReport>& steps) {
  std::size_t titleWidth = std::string("step").size();
  std::size_t expectedWidth = std::string("expected").size();
  std::size_t happenedWidth = std::string("happened").size();
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    titles.push_back(std::to_string(i + 1) + ". " + steps[i].title);
    titleWidth = std::max(titleWidth, titles.back().size());
    expectedWidth = std::max(expectedWidth, steps[i].expected.size());
    happenedWidth = std::max(happenedWidth, steps[i].happened.size());
  }
  const std::string gap = "  ";
  const std::string resultHeading = "result";
  std::string table = padded("step", titleWidth) + gap + padded("expected", expectedWidth) + gap +
                      padded("happened", happenedWidth) + gap + resultHeading + "\n";
  table +=
      std::string(
          titleWidth + expectedWidth + happenedWidth + 3 * gap.size() + resultHeading.size(), '-') +
      "\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const bool ran = !step.happened.empty();
    table += padded(titles[i], titleWidth) + gap + padded(step.expected, expectedWidth) + gap +
             padded(ran ? step.happened : "(not run)", happenedWidth) + gap +
             (step.asExpected ? "ok" : "FAILED") + "\n";
  }
  return table;
}
