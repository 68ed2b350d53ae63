#pragma once
// What this device keeps of a save file it fingerprinted: the fingerprint, the file's identity
// and times as they stood when it was read, and when that was. While the file stands exactly
// so, its bytes are the ones read then, and the fingerprint holds without reading them again,
// as backup tools skip unchanged files by their metadata. A file stamped within one timestamp
// granule of the read may have been changed after it without its times moving on (the clock
// that stamps it had not ticked yet), so such an entry is never trusted: the rule git applies
// to racily clean index entries.

#include <cstdint>
#include <string>

// A file's identity and times: any write, truncation, replacement or change of its inode
// moves one of them (the change time cannot be set back by anyone).
struct SaveFileStamp {
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;  // since 1970
  std::int64_t changedNanoseconds = 0;   // the inode's change time
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const SaveFileStamp&, const SaveFileStamp&) = default;
};

struct KeptFingerprint {
  std::string fingerprint;
  SaveFileStamp file;                  // as it stood when it was read
  std::int64_t readAtNanoseconds = 0;  // the wall clock just before the read began
  friend bool operator==(const KeptFingerprint&, const KeptFingerprint&) = default;
};

// How far behind the clock a file's times may be: one tick of the coarse clock the kernel
// stamps files with, or two seconds where the file system keeps whole seconds (FAT's are two).
std::int64_t timestampGranuleNanoseconds(const SaveFileStamp& file);

// Whether `kept` is the fingerprint of the file as it stands now, `now`: the same file with the
// same size and times, read more than one granule after its last change.
bool keptFingerprintHolds(const KeptFingerprint& kept, const SaveFileStamp& now);

// The wall clock, as file times count it.
std::int64_t wallClockNanoseconds();
