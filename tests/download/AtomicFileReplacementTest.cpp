/*
 * Checks that a file is replaced whole or not at all: new content goes into a locked temporary
 * file in the destination's folder, which then takes the destination's place. The tests hand
 * replaceFileWithContent a callback that fills an open descriptor. Usually that is copyOf, which
 * streams a source file through a FileBytesWriter, the point where a test can watch the chunks or
 * let the disk run full. Many tests compare the folder's complete listing, so a temporary file
 * left behind fails them just as wrong bytes do. A failure also names its step, Copying or
 * Replacing.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "sync/AtomicFileReplacement.h"
#include "tests/download/FolderContents.h"
#include "tests/download/FullDiskWriter.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

using Contents = std::map<std::string, std::string>;

class AtomicFileReplacementTest : public ::testing::Test {
 protected:
  std::filesystem::path inFolder(const std::string& name) const { return folder.path() / name; }

  // A source three chunks long, so that a copy has a middle to fail in.
  std::string largeContent() const {
    std::string content;
    // Numbered lines make the chunks differ, so a lost or repeated one would change the content.
    // The text is the same on every call, which lets a test call this again for the expected
    // bytes.
    for (int i = 0; content.size() < 200 * 1024; ++i) content += "line " + std::to_string(i) + "\n";
    return content;
  }

  // gtest builds a new fixture for each test, so the folder starts empty and exact listings can be
  // expected.
  TemporaryDirectory folder;
};

// Room for a part of the source only.
FileBytesWriter writerThatRunsOutOfSpace() {
  // About half of what largeContent makes, so the failure comes after some bytes are already
  // written.
  return writerOfADiskFullAfter(100 * 1024);
}

// New content copied from the file `source`, chunk by chunk through `writer`.
FileContentWriter copyOf(const std::filesystem::path& source,
                         FileBytesWriter writer = writeAllBytes) {
  // The callback owns its copies of the path and the writer, since it runs only later, inside
  // replaceFileWithContent. Returning no error means the content is complete.
  return [source, writer = std::move(writer)](int target) -> NSErrorOrNil {
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return NSError::posixError(errno, "Could not open " + source.string());
    // The error is held until the input is closed, so the descriptor is released on success and
    // failure alike. The target belongs to the caller and stays open.
    NSErrorOrNil error = copyThrough(input, target, writer);
    ::close(input);
    return error;
  };
}

FileReplacementResult replaceFileWithCopy(const std::filesystem::path& source,
                                          const std::filesystem::path& destination,
                                          FileBytesWriter writer = writeAllBytes) {
  return replaceFileWithContent(destination, copyOf(source, std::move(writer)));
}

// The mask keeps the permission, set-ID and sticky bits and drops the file type, so results
// compare with plain octal modes.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

mode_t currentUmask() {
  // Read from the process's status: setting it to read it back would race other threads.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // With the line "Umask:", a tab and "0022", substr(6) drops the label and stoul skips the tab
    // and reads the rest as octal, giving 022.
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // A common default, used if the status cannot be read or has no such line.
  return 022;
}

TEST_F(AtomicFileReplacementTest, ReplacesAnExistingFileKeepingItsMode) {
  const std::string content = largeContent();
  writeFile(inFolder("asset"), content);
  ::chmod(inFolder("asset").c_str(), 0600);
  writeFile(inFolder("save"), "old save");
  ::chmod(inFolder("save").c_str(), 0644);
  // 0640 is neither the source's 0600 nor the 0644 that a new file gets under the common umask
  // 022, so it can only come from the file replaced.
  writeFile(inFolder("private"), "old private");
  ::chmod(inFolder("private").c_str(), 0640);

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));
  const auto privateResult = replaceFileWithCopy(inFolder("asset"), inFolder("private"));

  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().replacedExistingFile);
  ASSERT_TRUE(privateResult.ok());
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{"asset", content}, {"private", content}, {"save", content}}));
  EXPECT_EQ(modeOf(inFolder("save")), 0644U);
  EXPECT_EQ(modeOf(inFolder("private")), 0640U);
}

TEST_F(AtomicFileReplacementTest, NewFileGetsTheModeCpWouldGiveIt) {
  writeFile(inFolder("asset"), "new");
  ::chmod(inFolder("asset").c_str(), 0600);

  ASSERT_TRUE(replaceFileWithCopy(inFolder("asset"), inFolder("save")).ok());

  // With a umask of 022 this is 0644. The source's 0600 must not be carried over.
  EXPECT_EQ(modeOf(inFolder("save")), 0666U & ~currentUmask());
}

TEST_F(AtomicFileReplacementTest, ReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user takes root";
  // The numbers need no matching accounts, as chown takes any ID.
  constexpr uid_t kOtherUser = 4242;
  constexpr gid_t kOtherGroup = 4343;
  writeFile(inFolder("asset"), "new");
  writeFile(inFolder("save"), "old save");
  ASSERT_EQ(::chown(inFolder("save").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(inFolder("save").c_str(), 0644), 0);

  ASSERT_TRUE(replaceFileWithCopy(inFolder("asset"), inFolder("save")).ok());

  struct stat status {};
  ASSERT_EQ(::stat(inFolder("save").c_str(), &status), 0);
  // The replacement is a new file and would belong to root, who runs this, unless the old owner is
  // put on it.
  EXPECT_EQ(status.st_uid, kOtherUser);
  EXPECT_EQ(status.st_gid, kOtherGroup);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
  EXPECT_EQ(readFile(inFolder("save")), "new");
}

// What a replacement killed part way leaves: its temporary file, no longer locked by anyone.
TEST_F(AtomicFileReplacementTest, LeftoverTemporaryFilesAreSweptButNotOnesInUse) {
  writeFile(inFolder("asset"), "new");
  writeFile(inFolder(".gameshell-download.left0ver"), "partial copy");
  writeFile(inFolder(".gameshell-download.inUse000"), "copy in progress");
  writeFile(inFolder("other-file"), "kept");
  // Bears the prefix of the temporary files but is no regular file. The sweep has to pass over it
  // without waiting for a writer, as a plain open for reading would.
  ASSERT_EQ(::mkfifo(inFolder(".gameshell-download.fifo0000").c_str(), 0600), 0);
  // Another process's copy in progress: it holds its file locked.
  const int inUse = ::open(inFolder(".gameshell-download.inUse000").c_str(), O_RDONLY);
  ASSERT_GE(inUse, 0);
  // A flock belongs to the open file description, so it holds against the sweep even inside this
  // one process. The descriptor must stay open until the replacement is over, since closing it
  // gives up the lock.
  ASSERT_EQ(::flock(inUse, LOCK_EX), 0);

  ASSERT_TRUE(replaceFileWithCopy(inFolder("asset"), inFolder("save")).ok());
  ::close(inUse);

  // Of the three prefixed files only the unlocked regular one is gone.
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{".gameshell-download.fifo0000", "<fifo>"},
                      {".gameshell-download.inUse000", "copy in progress"},
                      {"asset", "new"},
                      {"other-file", "kept"},
                      {"save", "new"}}));
}

TEST_F(AtomicFileReplacementTest, TheTemporaryFileIsLockedWhileTheContentIsWritten) {
  bool lockedByUs = false;
  const auto result = replaceFileWithContent(inFolder("save"), [&](int /*fileDescriptor*/) {
    // The save does not exist yet, so the temporary file is the only entry here. That matters
    // because each entry overwrites the flag.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const int other = ::open(entry.path().c_str(), O_RDONLY);
      if (other < 0) continue;
      // A second open file description of the same file cannot take the lock.
      lockedByUs = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(other);
    }
    // Success without a byte written: the replacement goes ahead with an empty file.
    return NSErrorOrNil(std::nullopt);
  });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(lockedByUs);
}

TEST_F(AtomicFileReplacementTest, CreatesTheDestinationWhenNothingIsThere) {
  writeFile(inFolder("asset"), "new");
  // A source without bytes must still produce a file, not count as nothing to do.
  writeFile(inFolder("empty-asset"), "");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));
  const auto emptyResult = replaceFileWithCopy(inFolder("empty-asset"), inFolder("empty"));

  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().replacedExistingFile);
  ASSERT_TRUE(emptyResult.ok());
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{"asset", "new"}, {"empty-asset", ""}, {"empty", ""}, {"save", "new"}}));
}

TEST_F(AtomicFileReplacementTest, DestinationKeepsTheOldBytesWhileTheCopyIsWritten) {
  writeFile(inFolder("asset"), largeContent());
  writeFile(inFolder("save"), "old save");
  int chunksSeen = 0;
  const FileBytesWriter watchingWriter = [&](int fileDescriptor, std::span<const std::byte> bytes) {
    // Looks at the destination before each chunk is passed on. Capturing by reference works
    // because the writer runs within the call below, while the counter is alive.
    ++chunksSeen;
    EXPECT_EQ(readFile(inFolder("save")), "old save");
    return writeAllBytes(fileDescriptor, bytes);
  };

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"), watchingWriter);

  ASSERT_TRUE(result.ok());
  // With a single chunk the check above would only have run before anything was written; a second
  // one shows the old bytes also stand part way through.
  EXPECT_GT(chunksSeen, 1);
  EXPECT_EQ(readFile(inFolder("save")), largeContent());
}

TEST_F(AtomicFileReplacementTest, CopyFailingMidwayLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string content = largeContent();
  writeFile(inFolder("asset"), content);
  writeFile(inFolder("save"), "old save");

  const auto result =
      replaceFileWithCopy(inFolder("asset"), inFolder("save"), writerThatRunsOutOfSpace());

  ASSERT_FALSE(result.ok());
  const auto& failed = result.error();
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Copying);
  // Only the end of the message is fixed, the system's own text for a full disk; what comes before
  // it may change.
  EXPECT_THAT(failed.error.localizedDescription(), EndsWith(std::strerror(ENOSPC)));
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", content}, {"save", "old save"}}));
}

TEST_F(AtomicFileReplacementTest, CopyFailingMidwayCreatesNoDestination) {
  writeFile(inFolder("asset"), largeContent());

  const auto result =
      replaceFileWithCopy(inFolder("asset"), inFolder("save"), writerThatRunsOutOfSpace());

  ASSERT_FALSE(result.ok());
  // With no old file to keep, the source alone may remain: no save, not even a partial one.
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", largeContent()}}));
}

TEST_F(AtomicFileReplacementTest, AContentErrorIsACopyFailureWithThatError) {
  writeFile(inFolder("save"), "old save");
  const NSError damaged("CKErrorDomain", 17, "The asset is damaged");

  const auto result = replaceFileWithContent(inFolder("save"), [&](int fileDescriptor) {
    // Four bytes are written before the error, so there is partial content to throw away.
    writeAllBytes(fileDescriptor, std::as_bytes(std::span(std::string_view("part"))));
    return NSErrorOrNil(damaged);
  });

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().step, FileReplacementFailed::Step::Copying);
  // The callback's error comes back equal to the one it returned, not wrapped in another, so a
  // caller can still tell its domain and code.
  EXPECT_EQ(result.error().error, damaged);
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"save", "old save"}}));
}

TEST_F(AtomicFileReplacementTest, UnreadableSourceIsACopyFailure) {
  writeFile(inFolder("save"), "old save");

  const auto result = replaceFileWithCopy(inFolder("no-such-asset"), inFolder("save"));

  ASSERT_FALSE(result.ok());
  const auto& failed = result.error();
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Copying);
  // copyOf puts the path into its error, so the message tells which file could not be opened.
  EXPECT_THAT(failed.error.localizedDescription(), HasSubstr("no-such-asset"));
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"save", "old save"}}));
}

TEST_F(AtomicFileReplacementTest, DirectoryInTheWayIsAReplacementFailureAndStaysAsItWas) {
  writeFile(inFolder("asset"), "new");
  std::filesystem::create_directory(inFolder("save"));
  // A file inside shows that the folder is neither emptied nor replaced.
  writeFile(inFolder("save") / "keep", "kept");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));

  ASSERT_FALSE(result.ok());
  const auto& failed = result.error();
  // The content itself was fine; it is the destination that cannot be replaced, as a file cannot
  // be renamed over a directory. This is what sets the step apart from the copy failures.
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Replacing);
  EXPECT_THAT(failed.error.localizedDescription(), EndsWith(std::strerror(EISDIR)));
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{"asset", "new"}, {"save", "<dir>"}, {"save/keep", "kept"}}));
}

TEST_F(AtomicFileReplacementTest, MissingDestinationFolderIsACopyFailure) {
  writeFile(inFolder("asset"), "new");

  // There is no folder to hold a temporary file beside the destination, so this counts as Copying.
  // The listing below also shows that the folder is not created on the way.
  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("gone") / "save");

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().step, FileReplacementFailed::Step::Copying);
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", "new"}}));
}

}  // namespace
