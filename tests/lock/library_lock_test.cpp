#include "lock/library_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace vintrel::lock {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentity = "QUORVEN K471-B2 serial 00042";

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A lock object for a program; two objects contend as two processes do (one open file each).
  std::unique_ptr<LibraryLock> Open(const std::string& program, long pid = ::getpid()) {
    std::string error;
    Holder me = ThisProcess(program);
    me.pid = pid;
    auto lock = LibraryLock::Open(dir_, kIdentity, me, error);
    EXPECT_TRUE(lock) << error;
    return lock;
  }

  // A child process that takes the lock (and a tray claim), says so through a pipe and waits
  // to be killed.
  pid_t ChildHolding() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      std::string error;
      auto lock = LibraryLock::Open(dir_, kIdentity, ThisProcess("vintrelctl"), error);
      if (!lock || !lock->TryTake("loading disk 0007 into drive 2")) ::_exit(1);
      auto tray = lock->HoldTray("", error);
      auto drive = lock->HoldDrive(1, "reading it out", error);
      if (!tray || !drive) ::_exit(1);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    return child;
  }

  static void Kill(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  std::string dir_;
};

TEST_F(LockTest, OneHolderAtATimeAndOthersSeeWhoAndWhat) {
  auto window = Open("vintrel");
  auto ctl = Open("vintrelctl");
  ASSERT_TRUE(window->TryTake("reading the inventory"));
  EXPECT_FALSE(ctl->TryTake("loading disk 0007 into drive 2"));
  const Record seen = ctl->Read();
  ASSERT_TRUE(seen.holder);
  EXPECT_EQ(seen.holder->Sentence(),
            "vintrel (" + std::to_string(::getpid()) + ") is reading the inventory");
  window->SetDoing("returning disk 0003 from drive 1");
  EXPECT_EQ(ctl->Read().holder->doing, "returning disk 0003 from drive 1");

  // Takes nest: only the outermost release lets the lock go.
  ASSERT_TRUE(window->TryTake("nested"));
  window->Release(false);
  EXPECT_FALSE(ctl->TryTake("loading"));
  window->Release(false);
  EXPECT_FALSE(ctl->Read().holder);
  EXPECT_TRUE(ctl->TryTake("loading"));
  ctl->Release(false);
}

TEST_F(LockTest, GenerationGoesUpOnlyAfterAChangeAndNamesWhoMadeIt) {
  auto window = Open("vintrel");
  auto ctl = Open("vintrelctl", 1234);
  EXPECT_EQ(window->Read().generation, 0u);
  ASSERT_TRUE(window->TryTake("reading the inventory"));
  window->Release(false);
  EXPECT_EQ(window->Read().generation, 0u);

  ASSERT_TRUE(ctl->TryTake("loading"));
  ASSERT_TRUE(ctl->TryTake("nested move"));
  ctl->Release(true);  // a change in a nested take counts for the whole
  ctl->Release(false);
  const Record after = window->Read();
  EXPECT_EQ(after.generation, 1u);
  ASSERT_TRUE(after.changedBy);
  EXPECT_EQ(after.changedBy->Name(), "vintrelctl (1234)");
  EXPECT_FALSE(after.holder);
}

TEST_F(LockTest, GarbageInTheFileIsPassedOverAndTheLockStillWorks) {
  {
    auto first = Open("vintrel");  // makes the file
  }
  const std::string path = dir_ + "/" + LockFileName(kIdentity);
  for (const std::string& garbage :
       {std::string("\x01\xff garbage\n\n"), std::string("vintrel-lock 1\ngeneration -4\nholder x"),
        std::string(10000, 'z')}) {
    std::ofstream(path, std::ios::trunc) << garbage;
    auto a = Open("vintrel");
    auto b = Open("vintrelctl");
    EXPECT_FALSE(a->Read().holder);
    ASSERT_TRUE(a->TryTake("moving"));
    EXPECT_FALSE(b->TryTake("moving"));
    a->Release(true);
    EXPECT_EQ(b->Read().generation, 1u);
    EXPECT_TRUE(b->TryTake("moving"));
    b->Release(false);
  }
}

TEST_F(LockTest, AKilledHolderFreesTheLockAndItsClaimsAtOnce) {
  const pid_t child = ChildHolding();
  auto window = Open("vintrel");
  EXPECT_FALSE(window->TryTake("reading"));
  ASSERT_EQ(window->OtherTrayHolders().size(), 1u);
  EXPECT_EQ(window->OtherTrayHolders()[0].pid, child);
  const auto held = window->DrivesHeldByOthers();
  ASSERT_EQ(held.count(1), 1u);
  EXPECT_EQ(held.at(1).Sentence(), "vintrelctl (" + std::to_string(child) + ") is reading it out");

  Kill(child);
  EXPECT_TRUE(window->TryTake("reading"));
  // What the dead holder wrote is still in the file until someone takes it; then it is gone.
  EXPECT_EQ(window->Read().holder->program, "vintrel");
  window->Release(false);
  EXPECT_TRUE(window->OtherTrayHolders().empty());
  EXPECT_TRUE(window->DrivesHeldByOthers().empty());
  // The dead claims were removed, and only the lock file is left.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files.insert(entry.path().filename());
  EXPECT_EQ(files, std::set<std::string>{LockFileName(kIdentity)});
}

TEST_F(LockTest, TrayClaimsCountOnlyOthersAndEndWithTheirObject) {
  auto window = Open("vintrel", 1111);
  auto ctl = Open("vintrelctl", 2222);
  std::string error;
  auto windowTray = window->HoldTray("", error);
  ASSERT_TRUE(windowTray) << error;
  EXPECT_TRUE(window->OtherTrayHolders().empty());
  ASSERT_EQ(ctl->OtherTrayHolders().size(), 1u);
  EXPECT_EQ(ctl->OtherTrayHolders()[0].Name(), "vintrel (1111)");
  auto ctlTray = ctl->HoldTray("", error);
  EXPECT_EQ(window->OtherTrayHolders().size(), 1u);
  windowTray.reset();
  EXPECT_TRUE(ctl->OtherTrayHolders().empty());
  EXPECT_EQ(window->OtherTrayHolders().size(), 1u);
  auto drive = ctl->HoldDrive(2, "mounted at /srv/library/0007", error);
  ASSERT_TRUE(drive) << error;
  EXPECT_EQ(window->DrivesHeldByOthers().count(2), 1u);
  EXPECT_TRUE(ctl->DrivesHeldByOthers().empty());
  drive.reset();
  EXPECT_TRUE(window->DrivesHeldByOthers().empty());
}

TEST_F(LockTest, TakeWaitsReportingTheHolderUntilFreeOrGivenUp) {
  auto window = Open("vintrel");
  auto ctl = Open("vintrelctl");
  ASSERT_TRUE(window->TryTake("ejecting the tray"));
  int reports = 0;
  const bool taken = ctl->Take(
      "loading",
      [&](const std::optional<Holder>& holder, std::chrono::milliseconds) {
        EXPECT_TRUE(holder && holder->doing == "ejecting the tray");
        if (++reports == 3) window->Release(false);  // the holder finishes meanwhile
        return reports < 10;
      },
      std::chrono::milliseconds(1));
  EXPECT_TRUE(taken);
  EXPECT_EQ(reports, 3);
  ctl->Release(false);

  ASSERT_TRUE(window->TryTake("ejecting the tray"));
  EXPECT_FALSE(ctl->Take("loading", [](auto&&, auto) { return false; }));
  EXPECT_FALSE(ctl->held());
  window->Release(false);
}

TEST(LockNames, SafeDistinctFileNamesForEveryIdentity) {
  const std::string identities[] = {
      LibraryKey("QUORVEN", "K471-B2", "00042", "0:5"),
      LibraryKey("QUORVEN", "K471-B2", "00043", "0:5"),
      LibraryKey("QUORVEN", "K471-B2", "", "0:5"),
      LibraryKey("QUORVEN", "K471-B2", "", "0:6"),
      LibraryKey("QUORVEN", "K471-B2", "", "iscsi iqn.2024-01.org.example:mo-library lun 5"),
      LibraryKey("QUORVEN", "K471-B2", "", "../../etc/passwd"),
      std::string(500, 'x'),
      "",
  };
  std::set<std::string> names;
  for (const std::string& identity : identities) {
    const std::string name = LockFileName(identity);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_LE(name.size(), 100u);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.rfind(".lock"), std::string::npos);
    EXPECT_NE(name[0], '.');
  }
  EXPECT_EQ(LockFileName(identities[0]), LockFileName(identities[0]));
}

TEST_F(LockTest, TheFirstUsableDirectoryIsChosenAndNoneGivesOneLine) {
  const std::string file = dir_ + "/a-file";
  std::ofstream(file) << "x";
  std::string error;
  // A path under a regular file can never be made; the next candidate is made when missing.
  EXPECT_EQ(FindLockDirectory({file + "/vintrel", dir_ + "/runtime"}, error), dir_ + "/runtime");
  EXPECT_TRUE(fs::is_directory(dir_ + "/runtime"));
  EXPECT_EQ(FindLockDirectory({file + "/vintrel", file}, error), "");
  EXPECT_EQ(error, "no lock directory can be used (" + file + "/vintrel, " + file + ")");

  // A lock file that is not a regular file (a FIFO put there by someone) is refused.
  ASSERT_EQ(::mkfifo((dir_ + "/" + LockFileName(kIdentity)).c_str(), 0600), 0);
  EXPECT_FALSE(LibraryLock::Open(dir_, kIdentity, ThisProcess("vintrel"), error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(LockRecord, TextRoundTripsAndHolderLinesStayOneLine) {
  Record r;
  r.generation = 41;
  r.changedBy = Holder{"vintrelctl", 1234, 1767272400, ""};
  r.holder = Holder{"vintrel", 99, 1767272401, "loading disk 0007\ninto drive 2"};
  const Record back = ParseRecord(RecordText(r));
  EXPECT_EQ(back.generation, 41u);
  EXPECT_EQ(back.changedBy->Name(), "vintrelctl (1234)");
  EXPECT_EQ(back.holder->doing, "loading disk 0007 into drive 2");
  EXPECT_EQ(back.holder->since, 1767272401);
}

}  // namespace
}  // namespace vintrel::lock
