// How each upload ends, as the game reads it through CopySaveGameRequestOutcome: every way
// through the request and every failure row, through the real entry, read both when the
// completion message arrives and once the request has settled.
#include <gmock/gmock.h>

#include <functional>

#include "cloud/CloudContainer.h"
#include "tests/support/RequestOutcomes.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using nlohmann::json;

// The run function starts the request itself rather than leaving that to the test, because some
// cases need other names, a null argument or a controller.
struct OutcomeCase {
  const char* name;
  // Prepares the files and the cloud, starts the request and returns the outcome it must end
  // with.
  std::function<json(UploadTest&)> run;
  friend void PrintTo(const OutcomeCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class UploadOutcomeTest : public UploadTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UploadOutcomeTest, IsThereWhenTheMessageArrives) {
  // Only starts the request; it may still be running when the expected outcome is returned.
  const json expected = GetParam().run(*this);
  settle();
  const EngineMessage message = onlyMessage();
  // Has to hold before the optional is dereferenced below.
  ASSERT_TRUE(message.outcome) << "no outcome when the message came";
  // Compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(json::parse(*message.outcome), expected);
  // Asks again now that the request has settled, which catches an outcome that changed after the
  // message was sent.
  EXPECT_EQ(requestOutcomeOf(kEngineObject), expected);
}

// The error is the bare text without the log's lead-in. The files key is an empty array rather
// than absent, and comparison of the whole object makes that part of the contract.
json failed(const std::string& step, const std::string& error) {
  return {{"request", "upload"},
          {"outcome", "failed"},
          {"step", step},
          {"error", error},
          {"files", json::array()}};
}

// The inner list of two names becomes a JSON array; a list turns into an object only if each
// element is itself a pair starting with a string, as the outer ones are.
json stored(bool replaced) {
  return {{"request", "upload"},
          {"outcome", "stored"},
          {"replaced", replaced},
          {"files", {"save.dat", "save.png"}}};
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UploadOutcomeTest,
    ::testing::Values(
        OutcomeCase{"StoredAsNew",
                    [](UploadTest& test) {
                      test.writeSave();
                      test.upload();
                      return stored(false);
                    }},
        OutcomeCase{"StoredReplacingAnotherSave",
                    [](UploadTest& test) {
                      test.writeSave();
                      // The hash of "abcd" differs from that of the "abc" in the file, so the
                      // stored save is replaced. No screenshot is seeded, and replaced is true all
                      // the same.
                      test.seedSaveGame("save.dat", kAbcdHash);
                      test.upload();
                      return stored(true);
                    }},
        OutcomeCase{"Unchanged",
                    [](UploadTest& test) {
                      test.writeSave();
                      // The hash matches the file's "abc" and the screenshot is there too, so
                      // nothing needs to be sent.
                      test.seedPair(kAbcHash, "abc", "shot");
                      test.upload();
                      return json{{"request", "upload"},
                                  {"outcome", "unchanged"},
                                  {"files", json::array()}};
                    }},
        OutcomeCase{"InvalidArguments",
                    [](UploadTest& test) {
                      test.writeSave();
                      // Goes to the entry directly to pass a null save-file name.
                      UploadSaveGameToCloud(test.directory_.path().c_str(), nullptr, "save.png",
                                            kEngineObject, nullptr);
                      return failed("arguments", "the save-file name is missing");
                    }},
        OutcomeCase{"ControllerThatNobodyHolds",
                    [](UploadTest& test) {
                      test.writeSave();
                      // No shared_ptr owns this controller, so the request must refuse it.
                      UIViewController unheld;
                      test.upload("save.dat", "save.png", kEngineObject, &unheld);
                      return failed("arguments", "the presenting controller is not held");
                    }},
        OutcomeCase{"InvalidFileName",
                    [](UploadTest& test) {
                      test.writeSave();
                      test.upload("../save.dat");
                      // The error is the same sentence that the alert shows for a refused name.
                      return failed("fileName", "The file name ../save.dat is not valid.");
                    }},
        OutcomeCase{"SaveFileMissing",
                    [](UploadTest& test) {
                      // No writeSave() before it, so there is no file to find.
                      test.upload();
                      return failed("saveFile", "The file at path " +
                                                    test.file("save.dat").string() +
                                                    " could not be found.");
                    }},
        OutcomeCase{"SaveFileUnreadable",
                    [](UploadTest& test) {
                      // A directory under the save's name exists but cannot be loaded as a file.
                      std::filesystem::create_directory(test.file("save.dat"));
                      test.upload();
                      return failed("saveFile", "Failed to load the save game file.");
                    }},
        OutcomeCase{"NoContainer",
                    [](UploadTest& test) {
                      test.writeSave();
                      test.cloud_.setEntitledContainers({});
                      test.upload();
                      return failed("container", kNoContainerMessage);
                    }},
        OutcomeCase{"LookupFailed",
                    [](UploadTest& test) {
                      test.writeSave();
                      test.cloud_.addFaults("query:SaveGame=networkFailure");
                      test.upload();
                      // Just the cloud's error, without the "Failed to query for existing save
                      // game: " that the alert puts before it.
                      return failed("saveGameLookup", errorText(CKErrorCode::NetworkFailure));
                    }},
        OutcomeCase{"ScreenshotLookupFailed",
                    [](UploadTest& test) {
                      test.writeSave();
                      // The screenshot has a lookup of its own, with its own step name, so its
                      // failure can be told from the save game's.
                      test.cloud_.addFaults("query:Screenshot=networkFailure");
                      test.upload();
                      return failed("screenshotLookup", errorText(CKErrorCode::NetworkFailure));
                    }},
        OutcomeCase{"SaveGameNotStored",
                    [](UploadTest& test) {
                      test.writeSave();
                      test.cloud_.addFaults("save:SaveGame=quotaExceeded");
                      test.upload();
                      // A save game or a screenshot that cannot be stored gives the same step,
                      // "store".
                      return failed("store", errorText(CKErrorCode::QuotaExceeded));
                    }},
        OutcomeCase{"ScreenshotNotStored",
                    [](UploadTest& test) {
                      test.writeSave();
                      // With an older save in the cloud the outcome is still "failed" and has no
                      // replaced key.
                      test.seedSaveGame("save.dat", kAbcdHash);
                      test.cloud_.addFaults("save:Screenshot=quotaExceeded");
                      test.upload();
                      return failed("store", errorText(CKErrorCode::QuotaExceeded));
                    }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// No message can go to a name that is not UTF-8; a caller asking with the same bytes still
// learns why nothing happened.
TEST_F(UploadTest, AnEngineObjectNameThatIsNotUtf8StillGetsItsOutcome) {
  writeSave();
  // 0xED opens a three-byte sequence and "S" cannot continue it, so the name is malformed.
  const std::string object = "Cloud\xedSave";
  upload("save.dat", "save.png", object);
  // Not settle(), since no message will come for it to wait for.
  settleWork();
  EXPECT_EQ(engine_.count(), 0U);
  EXPECT_EQ(requestOutcomeOf(object),
            failed("arguments", "the engine object name is not valid UTF-8"));
}

// Each engine object has the outcome of its own latest request.
TEST_F(UploadTest, EachEngineObjectReadsItsOwnRequest) {
  writeSave();
  upload("save.dat", "save.png", "First");
  // onlyMessage() would not do in this test: it expects a single message, addressed to
  // kEngineObject.
  settle();
  // No missing.dat exists, so this request fails at the save file while the first was stored.
  upload("missing.dat", "save.png", "Second");
  settle(2);
  // Read after the second request has ended, so it also shows that the later outcome did not
  // overwrite this one.
  EXPECT_EQ(requestOutcomeOf("First"), stored(false));
  EXPECT_EQ(requestOutcomeOf("Second")["step"], "saveFile");
}

}  // namespace
}  // namespace upload_test
