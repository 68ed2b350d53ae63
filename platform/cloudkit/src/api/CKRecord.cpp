/*
 * Implements records and the values they hold: identifiers, assets, references and the map of
 * fields. A record stores its values by key, and the CKRecordValue helpers take what a lookup
 * returns and pick out one type, treating an absent field and one of another type alike. An asset
 * gets its bytes either from stored content or from a file on disk, and writing it out prefers the
 * stored content. File states taken here let a save notice that an asset's file has changed.
 */
#include <CloudKit/CKError.h>
#include <CloudKit/CKRecord.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <random>

#include "assets/CKAssetContent.h"
#include "assets/CKFileDescriptor.h"

namespace {

// Version 4 UUID text, upper case as the platform writes record names.
std::string randomUUID() {
  std::random_device random;
  std::array<std::uint8_t, 16> bytes{};
  // Each 32-bit word fills four bytes, lowest byte first, so four draws make the 16 bytes.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = random();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // The upper half of byte 6 holds the version, 4, and the top two bits of byte 8 hold the
  // variant, binary 10. For example, 0xC7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4U];
    text += kHex[bytes[i] & 0x0FU];
  }
  return text;
}

}  // namespace

const std::shared_ptr<CKRecordZoneID>& CKRecordZoneID::defaultZone() {
  static const auto zone = std::make_shared<CKRecordZoneID>("_defaultZone", "__defaultOwner__");
  return zone;
}

CKRecordID::CKRecordID(std::string recordName, std::shared_ptr<CKRecordZoneID> zoneID)
    : recordName_(std::move(recordName)), zoneID_(std::move(zoneID)) {
  // isEqual and description dereference the zone without a check, so a null one must be replaced
  // here.
  if (!zoneID_) zoneID_ = CKRecordZoneID::defaultZone();
}

std::shared_ptr<CKRecordID> CKRecordID::makeUnique() {
  return std::make_shared<CKRecordID>(randomUUID(), CKRecordZoneID::defaultZone());
}

// Zones are compared by value, so two IDs with separate but equal zone objects are equal.
bool CKRecordID::isEqual(const CKRecordID& other) const {
  return recordName_ == other.recordName_ && *zoneID_ == *other.zoneID_;
}

std::string CKRecordID::description() const {
  return "<CKRecordID: recordName=" + recordName_ + ", zoneID=" + zoneID_->zoneName() + ":" +
         zoneID_->ownerName() + ">";
}

std::shared_ptr<CKAsset> CKAsset::initWithFileURL(std::filesystem::path fileURL) {
  return std::make_shared<CKAsset>(std::move(fileURL));
}

// Works on the open descriptor and not on a path, so it describes the very file being read even if
// the path now leads elsewhere. Times are joined into one nanosecond count: 2 s and 5 ns become
// 2,000,000,005.
std::optional<CKFileState> CKFileStateOfDescriptor(int fileDescriptor) {
  struct stat status {};
  if (::fstat(fileDescriptor, &status) != 0) return std::nullopt;
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return CKFileState{static_cast<std::int64_t>(status.st_size),
                     static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanosecondsPerSecond +
                         status.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNanosecondsPerSecond +
                         status.st_ctim.tv_nsec,
                     static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::uint64_t>(status.st_dev)};
}

std::shared_ptr<CKReference> CKReference::initWithRecordID(std::shared_ptr<CKRecordID> recordID,
                                                           CKReferenceAction action) {
  return std::make_shared<CKReference>(std::move(recordID), action);
}

std::shared_ptr<CKRecord> CKRecord::initWithRecordType(std::string recordType) {
  return std::make_shared<CKRecord>(std::move(recordType), CKRecordID::makeUnique());
}

CKRecord::CKRecord(std::string recordType, std::shared_ptr<CKRecordID> recordID)
    : recordType_(std::move(recordType)),
      recordID_(recordID ? std::move(recordID) : CKRecordID::makeUnique()) {}

// No value removes the field, and removing an absent key does nothing. A value holding a null
// asset pointer is still a value and is stored; CKOpenAssets turns it down when the record is
// saved.
void CKRecord::setObject(std::optional<CKRecordValue> value, const std::string& key) {
  if (!value) {
    fields_.erase(key);
    return;
  }
  fields_.insert_or_assign(key, std::move(*value));
}

// Returns a copy of the value, but a copied asset or reference pointer still leads to the object
// the record holds.
std::optional<CKRecordValue> CKRecord::objectForKeyedSubscript(const std::string& key) const {
  const auto found = fields_.find(key);
  if (found == fields_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> CKRecordValueString(const std::optional<CKRecordValue>& value) {
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

std::shared_ptr<CKAsset> CKRecordValueAsset(const std::optional<CKRecordValue>& value) {
  if (!value) return nullptr;
  if (const auto* asset = std::get_if<std::shared_ptr<CKAsset>>(&*value)) return *asset;
  return nullptr;
}

std::shared_ptr<CKReference> CKRecordValueReference(const std::optional<CKRecordValue>& value) {
  if (!value) return nullptr;
  if (const auto* reference = std::get_if<std::shared_ptr<CKReference>>(&*value)) {
    return *reference;
  }
  return nullptr;
}

// None for an asset that has only a file: the file's size is not looked up here.
std::optional<std::int64_t> CKAsset::storedSize() const {
  if (!content_) return std::nullopt;
  return content_->size();
}

NSErrorOrNil CKAsset::writeContentsTo(int fileDescriptor) const {
  if (content_) return content_->writeTo(fileDescriptor);
  const auto source = CKFileDescriptor::openForReading(fileURL_);
  if (!source.valid()) {
    return CKErrorMake(
        CKErrorCode::AssetFileNotFound,
        "The asset file " + fileURL_.string() + " cannot be read: " + CKDescribeErrno(errno));
  }
  // The duplicate gives the wrapper a descriptor of its own, apart from the caller's. Both share
  // one file offset, so writing starts where the caller's descriptor stands and moves it along.
  const CKFileDescriptor destination(::dup(fileDescriptor));
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
  while (true) {
    const auto count = source.read(buffer);
    if (!count) {
      return CKErrorMake(
          CKErrorCode::AssetFileNotFound,
          "The asset file " + fileURL_.string() + " cannot be read: " + CKDescribeErrno(errno));
    }
    // A read of zero bytes is the end of the file, and returning no error means success. A failure
    // in a later round leaves the earlier chunks in the destination.
    if (*count == 0) return std::nullopt;
    if (!destination.valid() || !destination.writeAll(std::span(buffer).first(*count))) {
      return CKErrorMake(CKErrorCode::InternalError,
                         "The asset could not be written: " + CKDescribeErrno(errno));
    }
  }
}
