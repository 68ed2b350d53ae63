// A step of the uploader that throws ends its request there and then, through the request's
// end: failed at storing the pair, with what the step threw. The upload's completion still
// runs once, with NO.
#include <atomic>
#include <functional>
#include <stdexcept>

#include "cloud/CloudContainer.h"
#include "sync/ProgressDelegate.h"
#include "sync/RequestEnd.h"
#include "tests/support/RequestOutcomes.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using nlohmann::json;

TEST_F(UploadTest, AnUploaderStepThatThrowsEndsTheRequestWithWhatItThrew) {
  writeSave();
  auto end = std::make_shared<RequestEnd>(RequestKind::Upload, kEngineObject);
  const auto uploader = ProgressDelegate::initWithCurrentVC(nullptr);
  // As the upload request hears of a step that threw.
  uploader->setStepFailureHandler(
      [end](const std::string& what) { end->fail(RequestStep::Store, what); });
  uploader->setPairHooks(
      {nullptr, [](const CKRecord&) { throw std::runtime_error("the device state is full"); }});
  std::atomic<int> completions{0};
  std::atomic<bool> succeeded{true};
  uploader->uploadNewSaveGameFileToCloud(file("save.dat"), "save.dat", file("save.png"), "save.png",
                                         kAbcHash, openCloudContainer()->privateCloudDatabase(),
                                         nullptr, [&](bool success, const NSErrorOrNil& /*error*/) {
                                           succeeded = success;
                                           ++completions;
                                         });
  settle();

  EXPECT_EQ(log_.count("Upload request failed: the device state is full"), 1U);
  EXPECT_EQ(requestOutcomeOf(kEngineObject), json::parse(R"({"request": "upload",
      "outcome": "failed", "step": "store", "error": "the device state is full", "files": []})"));
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(succeeded);
  onlyMessage();
}

}  // namespace
}  // namespace upload_test
