#pragma once
// The demo's closing table: each step, what was expected and what happened.

#include <string>
#include <vector>

struct DemoStepReport {
  std::string title;
  std::string expected;
  std::string happened;  // empty: the step did not run
  bool asExpected = false;
};

// Fits `width` columns where it can: long outcomes wrap within their column.
std::string formatDemoReport(const std::vector<DemoStepReport>& steps, int width = 80);
