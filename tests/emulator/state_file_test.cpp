// The state file on disk: written whole or not at all, never through a planted link, keeping
// its permissions; paths that cannot hold it are refused before anything is written.
#include "emulator/state_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulated.h"
#include "support/temp_dir.h"

namespace vintrel::emulator {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every name in the folder: a failed write leaves no fresh file behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StateFileWrite, ReplacesWholeThroughNoPlantedLink) {
  vintrel::testing::TempDir dir;
  const std::string state = dir.Write("S", "old");
  const std::string important = dir.Write("important", "keep me");
  // The names a fixed-name writer would use, planted beforehand.
  fs::create_symlink(important, dir / "S.new");
  fs::create_symlink(important, dir / ".S.tmp");
  ::chmod(state.c_str(), 0600);
  std::string error;
  ASSERT_TRUE(WriteStateFile(state, "new state", error)) << error;
  EXPECT_EQ(Contents(state), "new state");
  EXPECT_EQ(Contents(important), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "S.new"));
  EXPECT_EQ(ModeOf(state), 0600u);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".S.tmp", "S", "S.new", "important"}));

  // A new file gets the usual permissions of the user's new files.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(WriteStateFile(dir / "fresh", "x", error)) << error;
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir / "fresh"), 0644u);
}

TEST(StateFileWrite, FollowsALinkToItsFileAndKeepsTheLink) {
  vintrel::testing::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  const std::string target = dir.Write("elsewhere/library.json", "old");
  fs::create_symlink(target, dir / "S");
  std::string error;
  ASSERT_TRUE(WriteStateFile(dir / "S", "new", error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "S"));
  EXPECT_EQ(Contents(target), "new");
}

TEST(StateFileWrite, RefusesPathsThatCannotHoldTheState) {
  vintrel::testing::TempDir dir;
  fs::create_symlink(dir / "unmounted/library.json", dir / "dangling");
  const std::string readOnly = dir.Write("read-only", "old");
  ::chmod(readOnly.c_str(), 0444);
  fs::create_directory(dir / "folder");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir / "dangling", dir / "dangling" + ": the state file's link points to nothing (" +
                             dir / "unmounted" + "/library.json)"},
      {readOnly, readOnly + " is read-only"},
      {dir / "folder", dir / "folder" + ": not a regular file"},
      {dir / "fifo", dir / "fifo" + ": not a regular file"},
      {dir / "no-folder/S", dir / "no-folder/S" + ": cannot write the state (No such file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(CheckStateFile(c.path, error)) << c.path;
    EXPECT_THAT(error, HasSubstr(c.why));
    EXPECT_FALSE(WriteStateFile(c.path, "new", error)) << c.path;
    EXPECT_THAT(error, HasSubstr(c.why));
  }
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "unmounted"));
  EXPECT_EQ(Contents(readOnly), "old");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"dangling", "fifo", "folder", "read-only"}));
}

// A write stopped midway by the file-size limit: with the signal ignored it fails with EFBIG (as
// a full disk fails with ENOSPC); with the signal's default action the writer dies on the spot,
// as in a crash between the write and the rename. Either way the old file is there whole.
TEST(StateFileWrite, AWriteStoppedMidwayLeavesTheOldFileWhole) {
  for (const bool crash : {false, true}) {
    vintrel::testing::TempDir dir;
    const std::string state = dir.Write("S", "the old state");
    const std::string big(64 * 1024, 'n');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
      const struct rlimit limit { 4096, 4096 };
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string error;
      const bool written = WriteStateFile(state, big, error);
      const bool named = error.find("cannot write the state (File too large)") != std::string::npos;
      ::_exit(!written && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (crash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"S"});
    }
    EXPECT_EQ(Contents(state), "the old state");
    // The next writer is not disturbed by what a crashed one left.
    std::string error;
    EXPECT_TRUE(WriteStateFile(state, "next", error)) << error;
    EXPECT_EQ(Contents(state), "next");
  }
}

// A write after a command that fails is named once and leaves the file as the last write left
// it; the run then counts as failed unless a later write saved everything again.
TEST(StateFileWrite, AFailedWriteAfterACommandIsKnownUntilOneSucceeds) {
  vintrel::testing::TempDir dir;
  const std::string state = dir / "S";
  const std::string instant = dir.Write("instant.profile", "time-scale = 0\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    StatefulEmulator made = MakeStatefulEmulator(instant, state, error);
    if (!made.factory || !made.unsaved().empty()) ::_exit(10);
    auto aspi = made.factory();
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1024, RLIM_INFINITY
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string errorText;
    scsi::jbMoveMedium(0, kLibraryId, *aspi, errorText, CellElement(3), 1);
    if (made.unsaved().find("cannot write the state (File too large)") == std::string::npos)
      ::_exit(11);
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    scsi::jbMoveMedium(0, kLibraryId, *aspi, errorText, 1, CellElement(3));
    scsi::jbMoveMedium(0, kLibraryId, *aspi, errorText, CellElement(4), 2);
    ::_exit(made.unsaved().empty() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(Contents(state), HasSubstr("\"cartridge\": \"D04\",\n      \"source\": 7"));
}

}  // namespace
}  // namespace vintrel::emulator
