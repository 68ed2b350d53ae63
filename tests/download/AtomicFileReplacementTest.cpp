#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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
    for (int i = 0; content.size() < 200 * 1024; ++i) content += "line " + std::to_string(i) + "\n";
    return content;
  }

  TemporaryDirectory folder;
};

// Room for a part of the source only.
FileBytesWriter writerThatRunsOutOfSpace() {
  return writerOfADiskFullAfter(100 * 1024);
}

TEST_F(AtomicFileReplacementTest, ReplacesAnExistingFileWithTheSourceBytesAndPermissions) {
  const std::string content = largeContent();
  writeFile(inFolder("asset"), content);
  ::chmod(inFolder("asset").c_str(), 0640);
  writeFile(inFolder("save"), "old save");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));

  ASSERT_TRUE(std::holds_alternative<FileReplaced>(result));
  EXPECT_TRUE(std::get<FileReplaced>(result).replacedExistingFile);
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", content}, {"save", content}}));
  struct stat status {};
  ASSERT_EQ(::stat(inFolder("save").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640U);
}

TEST_F(AtomicFileReplacementTest, CreatesTheDestinationWhenNothingIsThere) {
  writeFile(inFolder("asset"), "new");
  writeFile(inFolder("empty-asset"), "");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));
  const auto emptyResult = replaceFileWithCopy(inFolder("empty-asset"), inFolder("empty"));

  ASSERT_TRUE(std::holds_alternative<FileReplaced>(result));
  EXPECT_FALSE(std::get<FileReplaced>(result).replacedExistingFile);
  ASSERT_TRUE(std::holds_alternative<FileReplaced>(emptyResult));
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{"asset", "new"}, {"empty-asset", ""}, {"empty", ""}, {"save", "new"}}));
}

TEST_F(AtomicFileReplacementTest, DestinationKeepsTheOldBytesWhileTheCopyIsWritten) {
  writeFile(inFolder("asset"), largeContent());
  writeFile(inFolder("save"), "old save");
  int chunksSeen = 0;
  const FileBytesWriter watchingWriter = [&](int fileDescriptor, std::span<const std::byte> bytes) {
    ++chunksSeen;
    EXPECT_EQ(readFile(inFolder("save")), "old save");
    return writeAllBytes(fileDescriptor, bytes);
  };

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"), watchingWriter);

  ASSERT_TRUE(std::holds_alternative<FileReplaced>(result));
  EXPECT_GT(chunksSeen, 1);
  EXPECT_EQ(readFile(inFolder("save")), largeContent());
}

TEST_F(AtomicFileReplacementTest, CopyFailingMidwayLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string content = largeContent();
  writeFile(inFolder("asset"), content);
  writeFile(inFolder("save"), "old save");

  const auto result =
      replaceFileWithCopy(inFolder("asset"), inFolder("save"), writerThatRunsOutOfSpace());

  ASSERT_TRUE(std::holds_alternative<FileReplacementFailed>(result));
  const auto& failed = std::get<FileReplacementFailed>(result);
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Copying);
  EXPECT_THAT(failed.error.localizedDescription(), EndsWith(std::strerror(ENOSPC)));
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", content}, {"save", "old save"}}));
}

TEST_F(AtomicFileReplacementTest, CopyFailingMidwayCreatesNoDestination) {
  writeFile(inFolder("asset"), largeContent());

  const auto result =
      replaceFileWithCopy(inFolder("asset"), inFolder("save"), writerThatRunsOutOfSpace());

  ASSERT_TRUE(std::holds_alternative<FileReplacementFailed>(result));
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", largeContent()}}));
}

TEST_F(AtomicFileReplacementTest, UnreadableSourceIsACopyFailure) {
  writeFile(inFolder("save"), "old save");

  const auto result = replaceFileWithCopy(inFolder("no-such-asset"), inFolder("save"));

  ASSERT_TRUE(std::holds_alternative<FileReplacementFailed>(result));
  const auto& failed = std::get<FileReplacementFailed>(result);
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Copying);
  EXPECT_THAT(failed.error.localizedDescription(), HasSubstr("no-such-asset"));
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"save", "old save"}}));
}

TEST_F(AtomicFileReplacementTest, DirectoryInTheWayIsAReplacementFailureAndStaysAsItWas) {
  writeFile(inFolder("asset"), "new");
  std::filesystem::create_directory(inFolder("save"));
  writeFile(inFolder("save") / "keep", "kept");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("save"));

  ASSERT_TRUE(std::holds_alternative<FileReplacementFailed>(result));
  const auto& failed = std::get<FileReplacementFailed>(result);
  EXPECT_EQ(failed.step, FileReplacementFailed::Step::Replacing);
  EXPECT_THAT(failed.error.localizedDescription(), EndsWith(std::strerror(EISDIR)));
  EXPECT_EQ(folderContents(folder.path()),
            (Contents{{"asset", "new"}, {"save", "<dir>"}, {"save/keep", "kept"}}));
}

TEST_F(AtomicFileReplacementTest, MissingDestinationFolderIsACopyFailure) {
  writeFile(inFolder("asset"), "new");

  const auto result = replaceFileWithCopy(inFolder("asset"), inFolder("gone") / "save");

  ASSERT_TRUE(std::holds_alternative<FileReplacementFailed>(result));
  EXPECT_EQ(std::get<FileReplacementFailed>(result).step, FileReplacementFailed::Step::Copying);
  EXPECT_EQ(folderContents(folder.path()), (Contents{{"asset", "new"}}));
}

}  // namespace
