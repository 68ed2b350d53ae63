// Records, record IDs and error values as the system reads them.

#include <CloudKit/CloudKit.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(RecordTest, NewRecordsGetFreshUniqueIdsInTheDefaultZone) {
  std::set<std::string> names;
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 1000; ++i) {
    const auto record = CKRecord::initWithRecordType("SaveGame");
    EXPECT_EQ(record->recordType(), "SaveGame");
    EXPECT_TRUE(std::regex_match(record->recordID()->recordName(), uuid))
        << record->recordID()->recordName();
    EXPECT_EQ(*record->recordID()->zoneID(), *CKRecordZoneID::defaultZone());
    names.insert(record->recordID()->recordName());
  }
  EXPECT_EQ(names.size(), 1000U);
}

TEST(RecordTest, RecordIdsCompareByNameAndZoneAndDescribeThemselves) {
  const CKRecordID id("ABC", nullptr);
  EXPECT_TRUE(id.isEqual(CKRecordID("ABC", CKRecordZoneID::defaultZone())));
  EXPECT_FALSE(id.isEqual(CKRecordID("abc", nullptr)));
  EXPECT_FALSE(
      id.isEqual(CKRecordID("ABC", std::make_shared<CKRecordZoneID>("other", "__defaultOwner__"))));
  EXPECT_EQ(id.description(), "<CKRecordID: recordName=ABC, zoneID=_defaultZone:__defaultOwner__>");
}

TEST(RecordTest, FieldsHoldStringsOrAssetsAndNoneRemoves) {
  auto record = CKRecord::initWithRecordType("SaveGame");
  EXPECT_FALSE(record->objectForKeyedSubscript("fileHash"));
  record->setObject(std::string("abc"), "fileHash");
  record->setObject(CKAsset::initWithFileURL("/tmp/save.sav"), "saveFile");
  EXPECT_EQ(CKRecordValueString(record->objectForKeyedSubscript("fileHash")), "abc");
  EXPECT_FALSE(CKRecordValueAsset(record->objectForKeyedSubscript("fileHash")));
  EXPECT_EQ(CKRecordValueAsset(record->objectForKeyedSubscript("saveFile"))->fileURL(),
            "/tmp/save.sav");
  EXPECT_FALSE(CKRecordValueString(record->objectForKeyedSubscript("saveFile")));
  record->setObject(std::nullopt, "fileHash");
  EXPECT_FALSE(record->objectForKeyedSubscript("fileHash"));
  EXPECT_EQ(record->allFields().size(), 1U);
  EXPECT_EQ(record->creationDate(), 0);
}

TEST(RecordTest, ErrorCodesHaveNamesAndDescriptions) {
  for (const auto code : {CKErrorCode::NetworkUnavailable, CKErrorCode::NetworkFailure,
                          CKErrorCode::QuotaExceeded, CKErrorCode::UnknownItem,
                          CKErrorCode::NotAuthenticated, CKErrorCode::ServerRejectedRequest}) {
    EXPECT_EQ(CKErrorCodeFromName(CKErrorCodeName(code)), code);
    const NSError error = CKErrorMake(code);
    EXPECT_EQ(error.domain(), CKErrorDomain);
    EXPECT_EQ(error.code(), static_cast<long>(code));
    EXPECT_FALSE(error.localizedDescription().empty());
  }
  EXPECT_EQ(CKErrorCodeFromName("networkUnavailable"), CKErrorCode::NetworkUnavailable);
  EXPECT_FALSE(CKErrorCodeFromName("NetworkUnavailable"));
  EXPECT_EQ(CKErrorMake(CKErrorCode::UnknownItem, "gone").localizedDescription(), "gone");
}
