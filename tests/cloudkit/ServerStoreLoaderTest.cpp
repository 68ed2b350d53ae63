// The server store's library is loaded only when a store open asks for the server. One that
// cannot be had (missing, not a library, without the entry, or not named by an absolute path)
// gives a store whose every operation fails with an error naming the file and the reason.

#include <gtest/gtest.h>

#include <functional>

#include "CloudTestSupport.h"
#include "store/CKServerStoreLoader.h"

using namespace cloud_test;

namespace {

constexpr const char* kContainer = "iCloud.com.example.GameShell";
constexpr const char* kPassword = "s3cr3t";
const std::string kUrl = std::string("postgresql://player:") + kPassword + "@127.0.0.1:1/";

struct UnloadableCase {
  std::string name;
  // The library to load, made in `folder` when it is to be there at all.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> library;
  // What the error's description says besides the path.
  std::vector<std::string> says;
};

class UnloadableServerLibraryTest : public ::testing::TestWithParam<UnloadableCase> {
 protected:
  TemporaryDirectory folder_;
};

TEST_P(UnloadableServerLibraryTest, EveryOperationFailsNamingTheFileAndWhy) {
  const auto library = GetParam().library(folder_.path());
  const auto store = CKOpenServerStore(CKLoadServerStoreEntry(library), kUrl, kContainer);
  ASSERT_TRUE(store);

  HandlerCalls<std::optional<CKRecordArray>> calls;
  CKDatabase(store, CKDatabaseScope::Private)
      .performQuery(fileNameQuery("SaveGame", "slot.sav"), nullptr,
                    [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                      calls.record(std::move(records), std::move(error));
                    });
  const auto queried = calls.only();
  EXPECT_TRUE(store->waitUntilIdle(kTimeout));
  EXPECT_FALSE(queried.onMainThread);
  ASSERT_TRUE(queried.error);
  const auto& error = *queried.error;
  EXPECT_EQ(error.domain(), CKErrorDomain);
  EXPECT_EQ(error.code(), static_cast<long>(CKErrorCode::InternalError));
  const auto& description = error.localizedDescription();
  EXPECT_NE(description.find("The cloud server store cannot be used"), std::string::npos)
      << description;
  EXPECT_NE(description.find(library.filename().string()), std::string::npos) << description;
  for (const auto& words : GetParam().says) {
    EXPECT_NE(description.find(words), std::string::npos) << description;
  }
  EXPECT_EQ(description.find(kPassword), std::string::npos) << description;

  auto record = CKRecord::initWithRecordType("SaveGame");
  record->setObject(std::string("slot.sav"), "fileName");
  CKTransfer transfer(CKTransfer::Settings{});
  EXPECT_EQ(store->save(*record, transfer).error(), error);
  EXPECT_EQ(store->query("SaveGame", "slot.sav", transfer).error(), error);
  EXPECT_EQ(store->remove(*record->recordID()).error(), error);
  EXPECT_EQ(store->list("", std::nullopt).error(), error);
  EXPECT_FALSE(store->recordTypeOf(*record->recordID()));
}

INSTANTIATE_TEST_SUITE_P(
    ServerStoreLoader, UnloadableServerLibraryTest,
    ::testing::Values(
        UnloadableCase{
            "Missing",
            [](const std::filesystem::path& folder) { return folder / "libCloudKitServer.so"; },
            {"/libCloudKitServer.so cannot be loaded: ", "No such file"}},
        UnloadableCase{"NotALibrary",
                       [](const std::filesystem::path& folder) {
                         const auto path = folder / "libCloudKitServer.so";
                         writeFile(path, bytesOf(std::string(256, 'x')));
                         return path;
                       },
                       {"/libCloudKitServer.so cannot be loaded: ", "ELF"}},
        // A library of ours, already loaded by this process, that lacks the entry.
        UnloadableCase{"WithoutTheEntry",
                       [](const std::filesystem::path&) {
                         return std::filesystem::path(GAMESHELL_BUILD_DIR) / "lib" /
                                "libFoundation.so";
                       },
                       {"/libFoundation.so has no entry CKServerStoreOpen: ", "undefined symbol"}},
        // This process has the real one loaded: a bare name would find it by its soname, and
        // another process would search the library path for it.
        UnloadableCase{"BareName",
                       [](const std::filesystem::path&) {
                         return std::filesystem::path("libCloudKitServer.so");
                       },
                       {"libCloudKitServer.so is not an absolute path"}},
        UnloadableCase{
            "UnknownFolder",
            [](const std::filesystem::path&) { return std::filesystem::path(); },
            {"libCloudKitServer.so cannot be found: the folder of libCloudKit.so is unknown"}}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(ServerStoreLibraryTest, TheOneBesideCloudKitIsTheServerStore) {
  const auto library = CKServerStoreLibraryPath();
  ASSERT_TRUE(library.is_absolute()) << library;
  EXPECT_EQ(library.filename(), "libCloudKitServer.so");
  EXPECT_TRUE(std::filesystem::equivalent(library.parent_path(),
                                          std::filesystem::path(GAMESHELL_BUILD_DIR) / "lib"))
      << library;

  const auto entry = CKLoadServerStoreEntry(library);
  ASSERT_TRUE(entry.ok()) << entry.error().localizedDescription();
  // The server store's own refusal of a URL libpq does not accept: its code ran.
  const auto store = CKOpenServerStore(
      entry, std::string("postgresql://player:") + kPassword + "@host/db?nosuchoption=1",
      kContainer);
  CKTransfer transfer(CKTransfer::Settings{});
  const auto queried = store->query("SaveGame", "slot.sav", transfer);
  ASSERT_FALSE(queried.ok());
  EXPECT_EQ(queried.error().code(), static_cast<long>(CKErrorCode::InvalidArguments))
      << queried.error().localizedDescription();
  EXPECT_EQ(queried.error().localizedDescription().find(kPassword), std::string::npos);
}

}  // namespace
