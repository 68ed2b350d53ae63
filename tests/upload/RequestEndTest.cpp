// The one end of a request: one completion message whatever a step does, the outcome kept
// before it goes, and a step that throws is logged as a failed request at that step.
#include <Foundation/NSLog.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "sync/RequestEnd.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/RequestOutcomes.h"

namespace {

using nlohmann::json;

class RequestEndTest : public ::testing::Test {
 public:
  // An engine object of each test's own: outcomes stay from one request to the next.
  std::string object() const {
    return std::string("RequestEndTest.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Fixture members outlive the locals of a test body, so a RequestEnd destroyed when the body
  // returns still finds the log capture and the engine in place.
  NSLogCapture log_;
  RecordingEngine engine_;
};

TEST_F(RequestEndTest, AThrowingStepIsLoggedAndEndsTheRequestOnceAsFailedAtThatStep) {
  RequestEnd end(RequestKind::Upload, object());
  // runStep catches the exception and fails the request itself: the step passed here becomes
  // "step" in the outcome, and what() becomes both "error" and the tail of the log line.
  end.runStep(RequestStep::SaveGameLookup,
              [](RequestEnd&) { throw std::runtime_error("disk on fire"); });
  // The failure has already ended the request, so this call must neither send a second message nor
  // turn the outcome into "unchanged".
  end.complete(RequestUnchanged{});

  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Upload request failed: disk on fire"});
  ASSERT_EQ(engine_.count(), 1U);
  EXPECT_EQ(engine_.messages()[0].method, "OnTaskCompleted");
  EXPECT_EQ(requestOutcomeOf(object()), json::parse(R"({"request": "upload",
      "outcome": "failed", "step": "saveGameLookup", "error": "disk on fire", "files": []})"));
}

TEST_F(RequestEndTest, AStepThatHandedTheEndOnLeavesItToTheHandler) {
  RequestEnd end(RequestKind::Download, object());
  std::optional<RequestEnd> pending;
  end.runStep(RequestStep::Start, [&](RequestEnd& stepEnd) {
    // Moving the end out passes on the duty to finish the request. The throw that follows reaches
    // runStep when its own end has nothing left to report, so there is no message, log line or
    // outcome until pending completes.
    pending.emplace(std::move(stepEnd));
    throw std::runtime_error("after handing on");
  });
  EXPECT_EQ(engine_.count(), 0U);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(requestOutcomeOf(object()).is_null());
  pending->notePlacedFile("save.dat");
  pending->complete(RequestDownloaded{});
  EXPECT_EQ(engine_.count(), 1U);
  EXPECT_EQ(requestOutcomeOf(object()),
            json::parse(R"({"request": "download", "outcome": "downloaded",
                            "files": ["save.dat"]})"));
}

TEST_F(RequestEndTest, AnEndDroppedBeforeItEndedStillEndsTheRequest) {
  {
    // The inner block destroys the end while the test can still look. Its step returned normally
    // without completing, so the destructor reports the failure, under the last step that ran.
    RequestEnd dropped(RequestKind::Download, object());
    dropped.runStep(RequestStep::ScreenshotLookup, [](RequestEnd&) {});
  }
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                              "Download request failed: the request was dropped before it ended"});
  EXPECT_EQ(engine_.count(), 1U);
  EXPECT_EQ(requestOutcomeOf(object())["step"], "screenshotLookup");
}

TEST_F(RequestEndTest, CompletingTwiceSendsOneMessageAndKeepsTheFirstOutcome) {
  RequestEnd end(RequestKind::Upload, object());
  end.complete(RequestStored{true});
  end.complete(RequestUnchanged{});
  // A late failure is dropped whole: "late" reaches neither the log nor the outcome, which still
  // says "stored" with the true given first.
  end.fail(RequestStep::Store, "late");
  EXPECT_EQ(engine_.count(), 1U);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(requestOutcomeOf(object()), json::parse(R"({"request": "upload",
      "outcome": "stored", "replaced": true, "files": []})"));
}

// The game reads the outcome when the message arrives: it is kept before the message goes.
TEST_F(RequestEndTest, TheOutcomeIsThereWhenTheMessageGoes) {
  json seenAtMessage;
  const std::string name = object();
  // The bound lambda captures nothing and reaches this test's locals through static pointers.
  static json* seen = nullptr;
  static const std::string* seenName = nullptr;
  seen = &seenAtMessage;
  seenName = &name;
  engine_link::bindSendMessage(
      [](const char*, const char*, const char*) { *seen = requestOutcomeOf(*seenName); });
  RequestEnd(RequestKind::Upload, name).complete(RequestUnchanged{});
  // Unbound while seenAtMessage and name still exist; a message sent after the test returned would
  // follow dangling pointers.
  engine_link::bindSendMessage(nullptr);
  EXPECT_EQ(seenAtMessage["outcome"], "unchanged");
}

TEST_F(RequestEndTest, TheNextRequestOfTheObjectReplacesItsOutcome) {
  RequestEnd(RequestKind::Upload, object()).complete(RequestUnchanged{});
  RequestEnd(RequestKind::Download, object()).complete(RequestNotInCloud{});
  EXPECT_EQ(requestOutcomeOf(object()),
            json::parse(R"({"request": "download", "outcome": "notInCloud", "files": []})"));
  // Outcomes are looked up by the exact object name, so a longer name that starts with a known one
  // finds nothing.
  EXPECT_TRUE(requestOutcomeOf(object() + ".other").is_null());
  EXPECT_EQ(CopySaveGameRequestOutcome(nullptr), nullptr);
}

TEST_F(RequestEndTest, BytesThatAreNotUtf8ComeOutReplaced) {
  RequestEnd end(RequestKind::Download, object());
  // 0xff cannot occur in UTF-8, and JSON text must be UTF-8. The one bad byte becomes U+FFFD, the
  // three bytes EF BF BD, and the rest of the name is kept. The same holds for the 0xfe in the
  // error text.
  end.notePlacedFile("save\xff.dat");
  end.complete(RequestFailed{RequestStep::SaveFileCopy, "bad \xfe byte"});
  const auto outcome = requestOutcomeOf(object());
  EXPECT_EQ(outcome["files"], json::array({"save\xEF\xBF\xBD.dat"}));
  EXPECT_EQ(outcome["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
