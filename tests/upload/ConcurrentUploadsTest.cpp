// Requests share nothing: many at once, of different names, each end with their own message
// and leave their own records.
#include "sync/Sha256HexString.h"
#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

TEST_F(UploadTest, ManyRequestsAtOnceEachEndOnceWithTheirOwnRecords) {
  constexpr int kRequests = 16;
  const auto nameOf = [](const char* kind, int i) { return kind + std::to_string(i); };
  // Holds entries for odd i only, the names that had a stored save game before the requests began.
  std::map<std::string, std::string> oldSaveRecords;
  for (int i = 0; i < kRequests; ++i) {
    writeFile(file(nameOf("save-", i)), "save content " + std::to_string(i));
    writeFile(file(nameOf("shot-", i)), "shot content " + std::to_string(i));
    // Every other request replaces a stored pair.
    if (i % 2 == 1) {
      // The seeded hash is not that of "save content i", so these requests store a new pair
      // instead of ending as unchanged.
      oldSaveRecords[nameOf("save-", i)] =
          seedSaveGame(nameOf("save-", i), kAbcdHash)->recordID()->recordName();
      seedScreenshot(nameOf("shot-", i));
    }
  }

  // No wait between the calls, so the requests can overlap; settle is given all 16 at once.
  for (int i = 0; i < kRequests; ++i) {
    upload(nameOf("save-", i), nameOf("shot-", i), nameOf("Object-", i));
  }
  settle(kRequests);

  EXPECT_EQ(engine_.count(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(log_.count("Upload completed successfully."), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    // Checked per object, since a total of 16 could hide two messages to one object and none to
    // another.
    EXPECT_EQ(engine_.countTo(nameOf("Object-", i)), 1U);
    const std::string content = "save content " + std::to_string(i);
    const auto saves = cloud_.records("SaveGame", nameOf("save-", i));
    ASSERT_EQ(saves.size(), 1U);
    EXPECT_EQ(CKRecordValueString(saves[0]->objectForKeyedSubscript("fileHash")),
              sha256HexString(bytesOf(content)));
    EXPECT_EQ(cloud_.assetBytes(*saves[0]), bytesOf(content));
    // Tells for odd i only: for even i, operator[] inserts an empty name.
    EXPECT_NE(saves[0]->recordID()->recordName(), oldSaveRecords[nameOf("save-", i)]);
    const auto shots = cloud_.records("Screenshot", nameOf("shot-", i));
    ASSERT_EQ(shots.size(), 1U);
    EXPECT_EQ(cloud_.assetBytes(*shots[0]), bytesOf("shot content " + std::to_string(i)));
  }
  // 8 seeded pairs and 16 new ones would make 48 records; 32 means the old pairs are gone and
  // nothing else was left behind.
  EXPECT_EQ(cloud_.records().size(), 2U * kRequests);
}

}  // namespace
}  // namespace upload_test
