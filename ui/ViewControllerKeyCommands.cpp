// The screen's two actions on the keyboard. Pressing a key also points the process-wide
// progress bar at the bar of the action just started, so that its transfer shows there; the
// actions themselves stay out of the progress business.

#include <UIKit/UIKit.h>

#include <memory>

#include "feedback/ActiveProgressView.h"
#include "ui/ViewController.h"

namespace {

using Action = void (ViewController::*)();

std::shared_ptr<UIKeyCommand> keyCommandStarting(const std::weak_ptr<ViewController>& screen,
                                                 const char* input, const char* title,
                                                 Action action) {
  return UIKeyCommand::keyCommandWithInput(input, title, [screen, action] {
    const auto shown = screen.lock();
    if (!shown) return;
    ((*shown).*action)();
    // The screen's bars are part of its layout: they stay up once the upload is over.
    setActiveProgressView(shown->progressView(), ActiveBarAfterUpload::Kept);
  });
}

}  // namespace

std::vector<std::shared_ptr<UIKeyCommand>> ViewController::keyCommands() const {
  const auto self = std::weak_ptr(std::static_pointer_cast<ViewController>(
      std::const_pointer_cast<NSObject>(shared_from_this())));
  return {keyCommandStarting(self, "u", "Upload", &ViewController::uploadSaveGame),
          keyCommandStarting(self, "d", "Download", &ViewController::downloadSaveGame)};
}
