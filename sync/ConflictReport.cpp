/*
 * Reports a save conflict in three steps: a log line, an alert with two choices, and the end of
 * the request as a RequestConflict. The result carries both sides' details but not the player's
 * choice, which acts only through replaceOtherSide.
 */
#include "sync/ConflictReport.h"

#include <Foundation/NSLog.h>

#include <utility>
#include <vector>

#include "feedback/Alerts.h"

namespace {

struct ConflictButtons {
  const char* keep;
  const char* replace;
};

// The side that would be overwritten decides the wording: an upload would replace the cloud's
// save, so keeping means the cloud's; for a download it is this device's.
constexpr ConflictButtons kUploadButtons{"Keep Cloud Save", "Use This Device's Save"};
constexpr ConflictButtons kDownloadButtons{"Keep This Device's Save", "Use Cloud Save"};

}  // namespace

void reportSaveConflict(RequestKind kind, const SaveConflictSides& sides, RequestEnd& end,
                        const std::shared_ptr<UIViewController>& presentingController,
                        std::function<void()> replaceOtherSide) {
  std::string description = describeSaveConflict(sides);
  NSLog(kSaveConflictLogFormat, description);
  const ConflictButtons& buttons = kind == RequestKind::Upload ? kUploadButtons : kDownloadButtons;
  // Keeping is the way out that changes nothing (Escape); replacing is the action (Return).
  std::vector<AlertChoice> choices{
      {buttons.keep, UIAlertActionStyleCancel, nullptr},
      {buttons.replace, UIAlertActionStyleDefault, std::move(replaceOtherSide)}};
  showChoiceAlert(kSaveConflictAlertTitle, saveConflictAlertMessage(sides), std::move(choices),
                  presentingController);
  // The description is moved only here, after the log line has used it.
  end.complete(RequestConflict{std::move(description), sides.cloud.deviceName,
                               sides.cloud.uploadedAt, sides.cloud.size,
                               sides.local.modifiedNanoseconds, sides.local.size});
}
