#include "display/ProgressLine.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kCells = 24;
// Erases the line; the cursor stays at its start.
constexpr const char* kEraseLine = "\033[K";

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

ProgressLine::~ProgressLine() {
  if (drawn_) write(kEraseLine);
}

std::string ProgressLine::render(float progress) {
  // The bar clamps its own value; this only guards the arithmetic.
  const float clamped = std::isnan(progress) ? 0.0F : std::fmin(std::fmax(progress, 0.0F), 1.0F);
  const int filled = static_cast<int>(std::lround(clamped * kCells));
  const int percent = static_cast<int>(std::floor(clamped * 100.0F));
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kCells - filled), '-');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  return line + tail;
}

std::shared_ptr<UIProgressView> ProgressLine::findBar(const UIWindow& window) {
  for (const auto& view : window.subviews()) {
    auto bar = std::dynamic_pointer_cast<UIProgressView>(view);
    if (bar && !bar->isHidden()) return bar;
  }
  return nullptr;
}

void ProgressLine::redraw() {
  if (!terminal_) return;
  const auto window = UIApplication::sharedApplication()->keyWindow();
  const auto bar = window ? findBar(*window) : nullptr;
  std::optional<std::string> wanted;
  if (bar) wanted = render(bar->progress());
  if (wanted == drawn_) return;

  // Drawn with the cursor left at the line's start, so that a log line written meanwhile
  // covers the bar (log lines are longer) instead of trailing it; the next draw comes below.
  write(wanted ? kEraseLine + *wanted + "\r" : kEraseLine);
  drawn_ = std::move(wanted);
}

void ProgressLine::write(const std::string& text) const {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::shared_ptr<ProgressLine> showProgressOnTerminal(int fd) {
  auto line = std::make_shared<ProgressLine>(fd);
  UIApplication::sharedApplication()->setDisplayObserver([weakLine = std::weak_ptr(line)] {
    if (const auto drawing = weakLine.lock()) drawing->redraw();
  });
  return line;
}
