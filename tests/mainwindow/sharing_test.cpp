// Windows and vintrelctl on one emulated library (one state file): what one does, the other
// shows; workflows wait for each other; the tray lock and held drives are shared; the library
// changing under a workflow is read again and said.
#include "library/sharing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <fstream>
#include <map>
#include <sstream>

#include "common/identity.h"
#include "common/json.h"
#include "emulator/library.h"
#include "lock/library_lock.h"
#include "mainwindow/main_window.h"
#include "scsi/commands.h"
#include "support/screen_script.h"
#include "support/temp_dir.h"

namespace vintrel::mainwindow {
namespace {

using ::testing::HasSubstr;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "mainwindow_sharing_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ResetLibraryIdentity();
    UseProfile("");
    ::mkdir(locks.c_str(), 0777);
  }
  void TearDown() override {
    windows.clear();
    ResetLibraryIdentity();
  }

  void UseProfile(const std::string& extra, const std::string& name = "library.profile") {
    profile = dir.Write(name, "time-scale = 0\n" + extra);
  }

  std::string LockKey() const {
    library::Options options;
    options.simulate = true;
    options.statePath = state;
    return lock::LibraryKey("QUORVEN", "K471-B2", "", library::LockPlace(options, 0, 5));
  }

  // Another program's hold on the library (its own process id, as a second process has).
  std::unique_ptr<lock::LibraryLock> OtherProgram(const std::string& program, long pid) {
    std::string error;
    auto held = lock::LibraryLock::Open(locks, LockKey(), Holder(program, pid), error);
    EXPECT_TRUE(held) << error;
    return held;
  }
  static lock::Holder Holder(const std::string& program, long pid) {
    lock::Holder me = lock::ThisProcess(program);
    me.pid = pid;
    return me;
  }

  // A window on the state file, with the library's lock as the program takes it; `pid` tells
  // two windows of this process apart as two processes.
  frm1& OpenWindow(long pid = ::getpid()) {
    std::string error;
    auto factory = emulator::MakeEmulatorFactory(profile, state, error);
    EXPECT_TRUE(factory) << error;
    auto window = std::make_unique<frm1>(factory);
    window->openLock = [this, pid](scsi::PassThrough&, std::string& lockError) {
      return lock::LibraryLock::Open(locks, LockKey(), Holder("vintrel", pid), lockError);
    };
    EXPECT_EQ(window->Load(), LoadResult::kReady);
    window->show();
    windows.push_back(std::move(window));
    return *windows.back();
  }

  // vintrelctl on the same library, to its end.
  int Ctl(const std::string& args) {
    const std::string command = "VINTREL_LOCK_DIR='" + locks + "' '" VINTRELCTL "' --simulate='" +
                                profile + "' --state='" + state + "' " + args + " </dev/null >'" +
                                dir / "ctl.out" + "' 2>'" + dir / "ctl.err" + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Lets the window's loop run until `done` or a bound far beyond what it needs.
  template <typename Done>
  bool Await(Done done, int boundMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < boundMs)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  bool Locked() {
    std::string error;
    const auto root = json::Parse(ReadAll(state), error);
    return root && root->Find("locked") && root->Find("locked")->AsBool();
  }
  std::string At(int element) {
    std::string error;
    const auto root = json::Parse(ReadAll(state), error);
    if (!root) return "?";
    for (const json::Value& e : root->Find("elements")->Items())
      if (e.Find("element")->AsInteger() == element) return e.Find("cartridge")->AsString();
    return "";
  }

  // Every row and panel of the window as the state file has the library.
  void ExpectModelAsLibrary(frm1& window) {
    const inventory::MainModel& model = window.model();
    std::map<int, std::string> at;
    std::string error;
    const auto root = json::Parse(ReadAll(state), error);
    ASSERT_TRUE(root) << error;
    for (const json::Value& e : root->Find("elements")->Items())
      at[static_cast<int>(e.Find("element")->AsInteger())] = e.Find("cartridge")->AsString();
    for (int drive = 1; drive <= 2; ++drive) {
      const std::string disk = at[drive];
      EXPECT_EQ(model.Drive(drive).IsEmpty(), disk.empty()) << "drive " << drive;
      if (disk.size() == 3 && disk[0] == 'D') {
        EXPECT_EQ(model.Drive(drive).HomeElement(), std::stoi(disk.substr(1)) + 3) << drive;
      }
    }
    for (int cell = 0; cell < inventory::kCellCount; ++cell)
      EXPECT_EQ(model.List1.ItemData(cell) > 0, !at[cell + 3].empty()) << "cell " << cell;
  }

  static QString StatusLine(frm1& window) { return window.statusBar()->currentMessage(); }
  static QAction* Action(frm1& window, const char* name) {
    return window.findChild<QAction*>(name);
  }

  vintrel::testing::TempDir dir;
  std::string profile;
  std::string state = dir / "library.json";
  std::string locks = dir / "locks";
  std::vector<std::unique_ptr<frm1>> windows;
  vintrel::testing::ScreenScript screen;
};

TEST_F(SharingTest, AScriptsMoveAppearsInTheWindowAndLeavesItsTrayLockAlone) {
  frm1& window = OpenWindow();
  ASSERT_TRUE(Locked());
  window.model().List1.SetListIndex(9);

  ASSERT_EQ(Ctl("--trace='" + dir / "ctl.trace" + "' load 6 2"), 0) << ReadAll(dir / "ctl.err");
  QElapsedTimer followed;
  followed.start();
  EXPECT_TRUE(Await([&] { return !window.model().Drive(2).IsEmpty(); }));
  RecordProperty("followed_after_ms", static_cast<int>(followed.elapsed()));
  EXPECT_EQ(window.model().Drive(2).HomeElement(), 9);
  EXPECT_THAT(StatusLine(window).toStdString(),
              HasSubstr("vintrelctl moved disk 0006 into drive 2."));
  EXPECT_EQ(window.model().List1.ListIndex(), 9);  // the operator's selection stays
  // The window keeps the tray locked: the script neither locked it again nor unlocked it.
  EXPECT_TRUE(Locked());
  EXPECT_THAT(ReadAll(dir / "ctl.trace"), ::testing::Not(HasSubstr(" 1E ")));

  ASSERT_EQ(Ctl("unload 2"), 0);
  EXPECT_TRUE(Await([&] { return window.model().Drive(2).IsEmpty(); }));
  EXPECT_THAT(StatusLine(window).toStdString(),
              HasSubstr("vintrelctl returned disk 0006 from drive 2 to its cell."));

  // A disk the script put into a drive is the script's: the window's close leaves it there and
  // says so; as the last holder, it unlocks the tray.
  ASSERT_EQ(Ctl("load 7 1"), 0);
  ASSERT_TRUE(Await([&] { return !window.model().Drive(1).IsEmpty(); }));
  screen.boxes.clear();
  window.close();
  ASSERT_FALSE(screen.boxes.empty());
  EXPECT_THAT(screen.boxes.back().text,
              HasSubstr("The disk in drive 1 stays in the drive: vintrelctl put it there."));
  EXPECT_EQ(At(1), "D07");
  EXPECT_FALSE(Locked());
}

TEST_F(SharingTest, WorkflowsWaitForTheLibraryAndTheWaitCanBeCancelled) {
  frm1& first = OpenWindow();
  frm1& second = OpenWindow(::getpid() + 100000);
  auto script = OtherProgram("vintrelctl", 4242);
  ASSERT_TRUE(script->TryTake("loading disk 0007 into drive 2"));

  // The second window's load waits, says who holds the library, and is given up by Escape.
  second.model().List1.SetListIndex(3);
  QString seen;
  QTimer::singleShot(400, &second, [&] {
    seen = StatusLine(second);
    EXPECT_TRUE(second.findChild<QPushButton*>("cmdCancelWait"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&second, &escape);
    QApplication::sendEvent(&second, &release);
  });
  Action(second, "mnuLoad(1)")->trigger();
  EXPECT_THAT(
      seen.toStdString(),
      HasSubstr("The library is busy: vintrelctl (4242) is loading disk 0007 into drive 2"));
  EXPECT_EQ(At(1), "");
  EXPECT_TRUE(second.model().Drive(1).IsEmpty());

  // While it waits, the holder moves the very disk the operator chose: the window reads the
  // library, says what changed, and sends nothing.
  script->SetDoing("loading disk 0003 into drive 2");  // it holds the library still
  QTimer::singleShot(300, &second, [&] {
    std::string error;
    auto factory = emulator::MakeEmulatorFactory(profile, state, error);
    ASSERT_TRUE(factory) << error;
    auto aspi = factory();
    EXPECT_TRUE(scsi::jbMoveMedium(0, 5, *aspi, error, 6, 2)) << error;
    script->Release(true);
  });
  Action(second, "mnuLoad(1)")->trigger();
  EXPECT_EQ(At(1), "");
  EXPECT_EQ(At(2), "D03");
  EXPECT_THAT(
      StatusLine(second).toStdString(),
      HasSubstr("vintrelctl moved disk 0003 into drive 2. Nothing was sent: choose again."));

  // Waiting until the holder lets go, the load runs after it; the first window follows.
  ASSERT_TRUE(script->TryTake("reading the inventory"));
  second.model().List1.SetListIndex(4);
  QTimer::singleShot(300, &second, [&] { script->Release(false); });
  Action(second, "mnuLoad(1)")->trigger();
  EXPECT_EQ(At(1), "D04");
  EXPECT_TRUE(Await([&] { return !first.model().Drive(1).IsEmpty(); }));
  EXPECT_THAT(StatusLine(first).toStdString(), HasSubstr("vintrel moved disk 0004 into drive 1."));
  // The first window sends it home from drive 1; the second follows.
  first.model().PopupDrive = 1;
  Action(first, "mnuDriveHome(1)")->trigger();
  EXPECT_EQ(At(1), "");
  EXPECT_EQ(At(7), "D04");
  EXPECT_TRUE(Await([&] { return second.model().Drive(1).IsEmpty(); }));
}

TEST_F(SharingTest, AHeldDriveKeepsItsDiskAndTheCloseNamesIt) {
  frm1& window = OpenWindow();
  ASSERT_EQ(Ctl("load 3 1"), 0);
  ASSERT_TRUE(Await([&] { return !window.model().Drive(1).IsEmpty(); }));

  auto folderView = OtherProgram("vintrelfs", 5678);
  std::string error;
  auto held = folderView->HoldDrive(1, "mounted at /srv/library", error);
  ASSERT_TRUE(held) << error;
  auto tray = folderView->HoldTray("", error);
  ASSERT_TRUE(Await([&] { return !Action(window, "mnuDriveHome(1)")->isEnabled(); }));
  EXPECT_FALSE(Action(window, "eject1")->isEnabled());
  // Both say why.
  EXPECT_EQ(Action(window, "eject1")->toolTip(), "Drive 1 is in use by vintrelfs (5678)");
  EXPECT_EQ(Action(window, "mnuDriveHome(1)")->toolTip(), "Drive 1 is in use by vintrelfs (5678)");

  // Neither the window nor a script moves it.
  EXPECT_EQ(Ctl("unload 1"), 1);
  EXPECT_THAT(ReadAll(dir / "ctl.err"), HasSubstr("Drive 1 is in use by vintrelfs (5678)."));
  screen.boxes.clear();
  window.close();
  ASSERT_FALSE(screen.boxes.empty());
  EXPECT_THAT(screen.boxes.back().text,
              HasSubstr("The disk in drive 1 stays in the drive, in use by vintrelfs (5678)."));
  EXPECT_EQ(At(1), "D03");
  // The folder view keeps the tray locked after the window has gone.
  EXPECT_TRUE(Locked());
}

TEST_F(SharingTest, AResetOrMediaChangeUnderAWorkflowIsReadAgainAndSaid) {
  struct Case {
    const char* fault;
    const char* says;
  };
  for (const Case& c : {Case{"fault = A5 occurrence 1 reset\n",
                             "The library was reset; its inventory has been read again."},
                        Case{"fault = A5 occurrence 1 medium-changed\n",
                             "The library reports that its media may have changed; its "
                             "inventory has been read again."}}) {
    windows.clear();
    std::remove(state.c_str());
    UseProfile(c.fault);
    frm1& window = OpenWindow();
    ASSERT_TRUE(Locked());
    window.model().List1.SetListIndex(5);
    screen.boxes.clear();
    Action(window, "mnuLoad(1)")->trigger();
    // The move met the attention and failed; the library read again and the box said so.
    ASSERT_FALSE(screen.boxes.empty()) << c.fault;
    EXPECT_EQ(screen.boxes.back().text, c.says);
    EXPECT_EQ(screen.boxes.back().style, kStyleInformation);
    EXPECT_EQ(screen.boxes.back().title, AppTitle);
    ExpectModelAsLibrary(window);
    // A reset released the tray; the window locked it again.
    EXPECT_TRUE(Locked()) << c.fault;
    // The next workflow runs as usual.
    screen.boxes.clear();
    Action(window, "mnuLoad(1)")->trigger();
    EXPECT_EQ(At(1), "D05");
    EXPECT_TRUE(screen.boxes.empty()) << screen.boxes.front().text;
    ExpectModelAsLibrary(window);
  }
}

TEST_F(SharingTest, StartUpWaitsForTheLibraryAndLeavesAnotherProgramsTrayLock) {
  // Another program is at work, and keeps the tray locked (it says so beside the lock file).
  auto script = OtherProgram("vintrelctl", 4242);
  ASSERT_TRUE(script->TryTake("ejecting the tray"));
  std::string error;
  auto tray = script->HoldTray("", error);
  ASSERT_TRUE(tray) << error;
  // The wait window is read until it names the holder (start-up identifies the library first,
  // which takes its time on a loaded machine); then the other program lets go.
  QString shown;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "Form4")
        for (QLabel* label : w->findChildren<QLabel*>())
          if (label->objectName() == "Label1") shown = label->text();
    if (shown.contains("busy") || waited.elapsed() > 20000) {
      poll.stop();
      script->Release(false);
    }
  });
  poll.start(20);
  frm1& window = OpenWindow();
  EXPECT_THAT(shown.toStdString(),
              HasSubstr("The library is busy: vintrelctl (4242) is ejecting the tray"));
  // The window did not lock the tray again: the other program keeps it locked.
  EXPECT_FALSE(Locked());
  EXPECT_EQ(window.model().trayLock, inventory::TrayLock::kHeld);
  // Once the window has gone, the other program is the last to hold the tray: the window's
  // close leaves it alone.
  window.close();
  EXPECT_EQ(script->OtherTrayHolders().size(), 0u);
}

}  // namespace
}  // namespace vintrel::mainwindow
