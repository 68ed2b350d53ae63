// The rules that decide whether a request may replace what it finds, case by case.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync/SaveConflictRules.h"

namespace {

// With neither a base nor a noted upload, the other things known about the cloud's pair, its
// fingerprint and its device, have to decide an upload.
const DeviceSaveState kNothingKnown{};
// The base is version v1 with fingerprint "hash-at-v1". Against it, a local "mine" counts as
// changed since the last sync and a local "hash-at-v1" as unchanged.
const DeviceSaveState kBaseV1{SyncedPair{"v1", "hash-at-v1"}, {}};
// Killed after the store took its upload v2 and before it recorded v2 as its base.
const DeviceSaveState kNotedV2{SyncedPair{"v1", "hash-at-v1"}, {SyncedPair{"v2", "hash-at-v2"}}};
// The same noted v2, but with no base before it. A cloud still at v2 is this device's own upload,
// while v3 from a named device must give ConflictNoBase, not ConflictStaleBase.
const DeviceSaveState kOnlyNotedV2{std::nullopt, {SyncedPair{"v2", "hash-at-v2"}}};

// Names a device by default, so a case has to pass std::nullopt to describe a pair that names
// none.
CloudPairSummary pair(std::string version, std::string fingerprint,
                      std::optional<std::string> device = "device B") {
  return {std::move(version), std::move(fingerprint), std::move(device)};
}

// One row of the upload table. The local value is compared with the cloud pair's fingerprint, so
// it stands for a fingerprint and not for the save's bytes.
struct UploadCase {
  const char* name;
  std::optional<CloudPairSummary> cloud;
  std::string local;
  DeviceSaveState device;
  UploadVerdict expected;
};

class UploadRulesTest : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadRulesTest, Decides) {
  const UploadCase& c = GetParam();
  EXPECT_EQ(decideUpload(c.cloud, c.local, c.device), c.expected);
}

// The rows fix which rule wins. Equal fingerprints give Unchanged even for v9 with nothing known,
// so that outranks the missing base. A pair matching the base or a noted upload is replaced. With
// base v1, a cloud at v3 is a stale base whether or not the pair names a device; the device name
// matters only when there is no base.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadRulesTest,
    ::testing::Values(UploadCase{"NothingInTheCloud", std::nullopt, "mine", kBaseV1,
                                 UploadVerdict::StoreFirst},
                      UploadCase{"UnchangedWithABase", pair("v1", "mine"), "mine", kBaseV1,
                                 UploadVerdict::Unchanged},
                      UploadCase{"UnchangedAgainstAnotherDevicesPair", pair("v9", "mine"), "mine",
                                 kNothingKnown, UploadVerdict::Unchanged},
                      UploadCase{"OwnBase", pair("v1", "hash-at-v1"), "mine", kBaseV1,
                                 UploadVerdict::ReplaceOwnBase},
                      UploadCase{"OwnUploadNeverRecorded", pair("v2", "hash-at-v2"), "mine",
                                 kNotedV2, UploadVerdict::ReplaceOwnBase},
                      UploadCase{"OwnUploadNoBaseYet", pair("v2", "hash-at-v2"), "mine",
                                 kOnlyNotedV2, UploadVerdict::ReplaceOwnBase},
                      UploadCase{"StaleBase", pair("v3", "theirs"), "mine", kBaseV1,
                                 UploadVerdict::ConflictStaleBase},
                      UploadCase{"StaleBaseUnnamedPair", pair("v3", "theirs", std::nullopt), "mine",
                                 kBaseV1, UploadVerdict::ConflictStaleBase},
                      UploadCase{"NewDeviceOverAnotherDevicesPair", pair("v3", "theirs"), "fresh",
                                 kNothingKnown, UploadVerdict::ConflictNoBase},
                      UploadCase{"OnlyOwnNotedButAnotherDevicesPair", pair("v3", "theirs"), "mine",
                                 kOnlyNotedV2, UploadVerdict::ConflictNoBase},
                      UploadCase{"NoBaseAndAPairNamingNoDevice", pair("v3", "theirs", std::nullopt),
                                 "mine", kNothingKnown, UploadVerdict::ReplaceUnnamed}),
    [](const ::testing::TestParamInfo<UploadCase>& testCase) {
      // GoogleTest needs these names to be unique within the suite and made of letters, digits and
      // underscores.
      return std::string(testCase.param.name);
    });

struct DownloadCase {
  const char* name;
  std::optional<CloudPairSummary> cloud;
  // Unlike an upload, a download may find no local save, which std::nullopt stands for.
  std::optional<std::string> local;
  DeviceSaveState device;
  DownloadVerdict expected;
};

class DownloadRulesTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadRulesTest, Decides) {
  const DownloadCase& c = GetParam();
  EXPECT_EQ(decideDownload(c.cloud, c.local, c.device), c.expected);
}

// A conflict takes three things at once: a base, a cloud that moved past it, and a local save that
// differs from both. Cloud v3 "theirs" against local "mine" on base v1 has all three; each other
// row lacks at least one and proceeds. Having no base lets a download go ahead, whereas an upload
// over the same v3 pair is a conflict.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadRulesTest,
    ::testing::Values(DownloadCase{"BothChangedSinceTheBase", pair("v3", "theirs"), "mine", kBaseV1,
                                   DownloadVerdict::Conflict},
                      DownloadCase{"OnlyTheCloudChanged", pair("v3", "theirs"), "hash-at-v1",
                                   kBaseV1, DownloadVerdict::Proceed},
                      DownloadCase{"OnlyTheLocalSaveChanged", pair("v1", "hash-at-v1"), "mine",
                                   kBaseV1, DownloadVerdict::Proceed},
                      DownloadCase{"BothChangedAlike", pair("v3", "same"), "same", kBaseV1,
                                   DownloadVerdict::Proceed},
                      DownloadCase{"TheCloudHoldsOwnUnrecordedUpload", pair("v2", "hash-at-v2"),
                                   "mine", kNotedV2, DownloadVerdict::Proceed},
                      DownloadCase{"NoBaseRestores", pair("v3", "theirs"), "mine", kNothingKnown,
                                   DownloadVerdict::Proceed},
                      DownloadCase{"NoLocalSave", pair("v3", "theirs"), std::nullopt, kBaseV1,
                                   DownloadVerdict::Proceed},
                      DownloadCase{"NothingInTheCloud", std::nullopt, "mine", kBaseV1,
                                   DownloadVerdict::Proceed}),
    [](const ::testing::TestParamInfo<DownloadCase>& testCase) {
      return std::string(testCase.param.name);
    });

TEST(UploadVerdictTest, OnlyTheTwoConflictsAreConflicts) {
  // The list is written out by hand, so a new verdict is covered only once it is added here or
  // below.
  for (const auto verdict : {UploadVerdict::StoreFirst, UploadVerdict::Unchanged,
                             UploadVerdict::ReplaceOwnBase, UploadVerdict::ReplaceUnnamed}) {
    EXPECT_FALSE(isConflict(verdict));
  }
  EXPECT_TRUE(isConflict(UploadVerdict::ConflictStaleBase));
  EXPECT_TRUE(isConflict(UploadVerdict::ConflictNoBase));
}

}  // namespace
