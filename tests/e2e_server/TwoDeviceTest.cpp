// One player's save on two devices that share nothing but the cloud server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TestServer.h"

namespace {

// SHA-256 of B's version of the save and of the screenshot.
constexpr const char* kSecondSaveHash =
    "7a008c58632d8d83730a4e895e7a195a89af1e28368188301ee24a8b89fd3ce0";
constexpr const char* kSecondScreenshotHash =
    "c5e6843fb266f19219a176af29e05fec2963ee4daaf8a1e66c9934de0e2e50a4";

void expectUploaded(const ProcessResult& result) {
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(completionMessages(result), 1) << result.out;
  EXPECT_TRUE(logged(result, "Upload completed successfully.")) << result.err;
}

void expectDownloaded(const ProcessResult& result) {
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(completionMessages(result), 1) << result.out;
  EXPECT_TRUE(logged(result, "Save file downloaded and saved successfully.")) << result.err;
  EXPECT_TRUE(logged(result, "Screenshot downloaded and saved successfully.")) << result.err;
}

TEST(TwoDevicesTest, ASaveMadeOnOneDeviceComesBackOnTheOtherAndBack) {
  TestServer server;
  ASSERT_TRUE(server.running());
  const auto account = server.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device a(account);
  const Device b(account);

  a.write("level = 1\n", std::string("P6 1 1 255\n") + '\x01' + '\x02' + '\x03');
  const auto first = a.upload();
  expectUploaded(first);
  EXPECT_TRUE(logged(first, "No existing record found, uploading new record.")) << first.err;

  expectDownloaded(b.download());
  EXPECT_EQ(b.save(), a.save());
  EXPECT_EQ(b.screenshot(), a.screenshot());

  b.write("level = 2\nsword = yes\n", std::string("P6 1 1 255\n") + '\xff' + '\x00' + '\x7f');
  // B's pair replaces A's: the listing below shows that only B's is left.
  expectUploaded(b.upload());

  expectDownloaded(a.download());
  EXPECT_EQ(a.save(), "level = 2\nsword = yes\n");
  EXPECT_EQ(a.screenshot(), b.screenshot());

  // The server holds B's pair, and only that.
  const auto listing = a.list();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const auto records = parseJsonLines(listing.out);
  ASSERT_EQ(records.size(), 2U) << listing.out;
  for (const auto& record : records) {
    const bool save = record["recordType"] == "SaveGame";
    EXPECT_EQ(record["fileName"], save ? kSaveName : kScreenshotName) << record;
    EXPECT_EQ(record["saveFile"]["sha256"], save ? kSecondSaveHash : kSecondScreenshotHash)
        << record;
  }

  // A's save is the stored one now: nothing to send.
  const auto again = a.upload();
  EXPECT_EQ(completionMessages(again), 1) << again.out;
  EXPECT_TRUE(logged(again, "File has not changed. Skipping upload.")) << again.err;
}

}  // namespace
