#pragma once

#include <Foundation/NSError.h>
#include <Foundation/NSObject.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class CKRecordZoneID {
 public:
  static const std::shared_ptr<CKRecordZoneID>& defaultZone();
  CKRecordZoneID(std::string zoneName, std::string ownerName)
      : zoneName_(std::move(zoneName)), ownerName_(std::move(ownerName)) {}
  const std::string& zoneName() const { return zoneName_; }
  const std::string& ownerName() const { return ownerName_; }
  friend bool operator==(const CKRecordZoneID&, const CKRecordZoneID&) = default;

 private:
  std::string zoneName_;
  std::string ownerName_;
};

class CKRecordID : public NSObject {
 public:
  CKRecordID(std::string recordName, std::shared_ptr<CKRecordZoneID> zoneID);
  // A fresh unique name in the default zone.
  static std::shared_ptr<CKRecordID> makeUnique();

  const std::string& recordName() const { return recordName_; }
  const std::shared_ptr<CKRecordZoneID>& zoneID() const { return zoneID_; }
  // The platform's equality: same record name in the same zone.
  bool isEqual(const CKRecordID& other) const;
  // "<CKRecordID: recordName=NAME, zoneID=_defaultZone:__defaultOwner__>"
  std::string description() const;

 private:
  std::string recordName_;
  std::shared_ptr<CKRecordZoneID> zoneID_;
};

class CKAssetContent;
// A store's copy of an asset's bytes, made as its owner read them (CKAssetStaging.h).
class CKStagedContent;

// How a file stood when someone looked at it: what tells one version of its bytes from the
// next (a rewrite in place changes the times, a truncation the size, a file renamed over it
// the inode).
struct CKFileState {
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;  // since 1970
  std::int64_t changedNanoseconds = 0;   // the inode's change time
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const CKFileState&, const CKFileState&) = default;
};

// The state of the open file `fileDescriptor`; none when it cannot be looked at (errno set).
std::optional<CKFileState> CKFileStateOfDescriptor(int fileDescriptor);

// The bytes an asset is meant to carry: its file as it stood when they were read, and their
// SHA-256 as 64 lowercase hex digits.
struct CKAssetExpectedContent {
  CKFileState file;
  std::string sha256;
};

class CKAsset : public NSObject {
 public:
  // The asset's bytes are read from the file when the record holding it is saved.
  static std::shared_ptr<CKAsset> initWithFileURL(std::filesystem::path fileURL);
  explicit CKAsset(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}
  // An asset of a stored record, as a query hands it out: its bytes stay in the store until
  // they are asked for.
  CKAsset(std::filesystem::path fileURL, std::shared_ptr<const CKAssetContent> content)
      : fileURL_(std::move(fileURL)), content_(std::move(content)) {}
  // An asset whose bytes a store staged as they were read from `fileURL`, as it stood then
  // (`expected`): a save into that store stores the staged bytes and reads no file.
  CKAsset(std::filesystem::path fileURL, std::shared_ptr<const CKStagedContent> staged,
          CKAssetExpectedContent expected)
      : fileURL_(std::move(fileURL)), staged_(std::move(staged)), expected_(std::move(expected)) {}

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Every save copies an asset's file only while it stays as it was when the save opened it
  // (size, times, inode); one that changes meanwhile fails with assetFileModified and stores
  // nothing. With an expected content, the file must also still be as it was when its owner
  // read it, and the bytes stored must have that SHA-256: the stored bytes are then exactly
  // the ones the owner read, never a mix of two versions.
  void setExpectedContent(CKAssetExpectedContent expected) { expected_ = std::move(expected); }
  const std::optional<CKAssetExpectedContent>& expectedContent() const { return expected_; }
  // The staged copy of the bytes, for the store that made it; none for most assets.
  const std::shared_ptr<const CKStagedContent>& stagedContent() const { return staged_; }

  // Writes the asset's bytes to the open file `fileDescriptor`. For an asset a query handed
  // out, the stored bytes, checked (size, SHA-256) in the same pass: a damaged asset is an
  // error. For an asset made from a file, that file's bytes (only a regular file is read).
  NSErrorOrNil writeContentsTo(int fileDescriptor) const;
  // For an asset a query handed out, the size its store recorded; none for one made from a
  // file.
  std::optional<std::int64_t> storedSize() const;

 private:
  std::filesystem::path fileURL_;
  std::shared_ptr<const CKAssetContent> content_;
  std::shared_ptr<const CKStagedContent> staged_;
  std::optional<CKAssetExpectedContent> expected_;
};

enum class CKReferenceAction { None = 0, DeleteSelf = 1 };

// A field value naming another record of the same database. With DeleteSelf the record that
// holds it belongs to the one it names: removing that record removes this one with it, in the
// same step, and a save of this one fails with referenceViolation unless that record is
// stored.
class CKReference : public NSObject {
 public:
  static std::shared_ptr<CKReference> initWithRecordID(std::shared_ptr<CKRecordID> recordID,
                                                       CKReferenceAction action);
  CKReference(std::shared_ptr<CKRecordID> recordID, CKReferenceAction action)
      : recordID_(std::move(recordID)), action_(action) {}
  const std::shared_ptr<CKRecordID>& recordID() const { return recordID_; }
  CKReferenceAction referenceAction() const { return action_; }

 private:
  std::shared_ptr<CKRecordID> recordID_;
  CKReferenceAction action_;
};

// What a field holds. A missing field is an empty optional.
using CKRecordValue =
    std::variant<std::string, std::shared_ptr<CKAsset>, std::shared_ptr<CKReference>>;

class CKRecord : public NSObject {
 public:
  static std::shared_ptr<CKRecord> initWithRecordType(std::string recordType);
  CKRecord(std::string recordType, std::shared_ptr<CKRecordID> recordID);

  const std::string& recordType() const { return recordType_; }
  const std::shared_ptr<CKRecordID>& recordID() const { return recordID_; }
  // Seconds since 1970 at which the store first saved the record; 0 for an unsaved record.
  double creationDate() const { return creationDate_; }
  void setCreationDate(double secondsSince1970) { creationDate_ = secondsSince1970; }

  // record[key] = value (none removes the field).
  void setObject(std::optional<CKRecordValue> value, const std::string& key);
  std::optional<CKRecordValue> objectForKeyedSubscript(const std::string& key) const;
  const std::map<std::string, CKRecordValue>& allFields() const { return fields_; }

 private:
  std::string recordType_;
  std::shared_ptr<CKRecordID> recordID_;
  double creationDate_ = 0;
  std::map<std::string, CKRecordValue> fields_;
};

// The string in `value`, or none when it is missing or holds something else.
std::optional<std::string> CKRecordValueString(const std::optional<CKRecordValue>& value);
// The asset in `value`, or nullptr when it is missing or holds something else.
std::shared_ptr<CKAsset> CKRecordValueAsset(const std::optional<CKRecordValue>& value);
// The reference in `value`, or nullptr when it is missing or holds something else.
std::shared_ptr<CKReference> CKRecordValueReference(const std::optional<CKRecordValue>& value);
