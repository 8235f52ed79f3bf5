// The start-up's wait window gives the start-up up: on the emulated library with device time, the
// command under way runs to its end, nothing follows it but the release of a tray lock already
// taken, another program's hold on the library is left alone, and the window ends without a word.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/identity.h"
#include "emulator/library.h"
#include "library/backend.h"
#include "lock/library_lock.h"
#include "mainwindow/main_window.h"
#include "mainwindow/wait_window.h"
#include "scsi/bytes.h"
#include "support/screen_script.h"
#include "support/temp_dir.h"

namespace vintrel::mainwindow {
namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "mainwindow_wait_cancel_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// What reached the bus, as the bus saw it: each command's CDB, and whether it has answered.
struct Trace {
  struct Command {
    std::string cdb;  // hex, "12 00 00 00 3F 00"
    bool answered = false;
  };
  std::mutex mutex;
  std::vector<Command> commands;

  std::vector<Command> Snapshot() {
    const std::lock_guard<std::mutex> lock(mutex);
    return commands;
  }
};

class TracedPassThrough : public scsi::ForwardingPassThrough {
 public:
  TracedPassThrough(std::unique_ptr<scsi::PassThrough> inner, std::shared_ptr<Trace> trace)
      : ForwardingPassThrough(std::move(inner)), trace_(std::move(trace)) {}
  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override {
    std::size_t index = 0;
    {
      const std::lock_guard<std::mutex> lock(trace_->mutex);
      index = trace_->commands.size();
      trace_->commands.push_back({scsi::HexDump(SizedCdb()), false});
    }
    const int result = inner().Transfer(phase, dataOut, length, dataIn);
    const std::lock_guard<std::mutex> lock(trace_->mutex);
    trace_->commands[index].answered = true;
    return result;
  }

 private:
  std::shared_ptr<Trace> trace_;
};

class WaitCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ResetLibraryIdentity();
    ::mkdir(locks.c_str(), 0777);
  }
  void TearDown() override {
    window.reset();
    ResetLibraryIdentity();
  }

  // A window on the emulated library whose commands take device time: INQUIRY 0.2 s, the
  // element status 0.4 s, the tray lock 0.3 s.
  frm1& Open(const std::string& faults = "") {
    const std::string profile = dir.Write(
        "library.profile",
        "time-scale = 1\ntime.12 = 0.2\ntime.07 = 0.4\ntime.B8 = 0.3\ntime.1E = 0.3\n" + faults);
    std::string error;
    auto base = emulator::MakeEmulatorFactory(profile, error);
    EXPECT_TRUE(base) << error;
    window = std::make_unique<frm1>(
        [base, this] { return std::make_unique<TracedPassThrough>(base(), trace); });
    window->openLock = [this](scsi::PassThrough&, std::string& lockError) {
      return lock::LibraryLock::Open(locks, "library", lock::ThisProcess("vintrel"), lockError);
    };
    return *window;
  }

  // Escape to the wait window's focus, as a key press reaches it, once `when` holds; or the
  // window system's close request (a window manager's Alt+F4).
  enum class How { kEscape, kClose };
  void EscapeWhen(std::function<bool()> when, How how = How::kEscape) {
    poll.disconnect();
    QObject::connect(&poll, &QTimer::timeout, [this, when, how] {
      Form4* wait = window ? window->waitWindow() : nullptr;
      if (!wait || !when()) return;
      poll.stop();
      if (how == How::kClose) {
        wait->close();
      } else {
        QWidget* target = wait->focusWidget() ? wait->focusWidget() : wait;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
      }
      cancelled.start();
      sentAtCancel = trace->Snapshot().size();
    });
    poll.start(5);
  }

  // The `occurrence`th command with this CDB is on the bus and has not answered yet.
  std::function<bool()> InFlight(const std::string& cdb, int occurrence = 1) {
    return [this, cdb, occurrence] {
      int seen = 0;
      for (const Trace::Command& command : trace->Snapshot())
        if (command.cdb == cdb && ++seen == occurrence) return !command.answered;
      return false;
    };
  }

  std::vector<std::string> Cdbs() {
    std::vector<std::string> cdbs;
    for (const Trace::Command& command : trace->Snapshot()) cdbs.push_back(command.cdb);
    return cdbs;
  }

  vintrel::testing::TempDir dir;
  std::string locks = dir / "locks";
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  std::unique_ptr<frm1> window;
  QTimer poll;
  QElapsedTimer cancelled;
  std::size_t sentAtCancel = 0;
  vintrel::testing::ScreenScript screen;
};

constexpr const char* kInquiry = "12 00 00 00 3F 00";
constexpr const char* kInitialise = "07 00 00 00 00 00";
constexpr const char* kPrevent = "1E 00 00 00 01 00";
constexpr const char* kAllow = "1E 00 00 00 00 00";

TEST_F(WaitCancelTest, TheCommandUnderWayEndsAndNothingButTheTrayReleaseFollows) {
  struct Case {
    const char* name;
    std::string cdb;  // the command on the bus when Escape is pressed
    int occurrence;
    std::vector<std::string> after;  // what the bus sees after it
    std::string faults;              // the profile's
  };
  const std::vector<Case> cases = {
      {"the scan's second INQUIRY", kInquiry, 2, {}},
      {"the element status initialisation", kInitialise, 1, {}},
      {"the first element status read", "B8 02 00 03 00 00 00 00 00 FF 00 00", 1, {}},
      {"the tray lock", kPrevent, 1, {kAllow}},
      // Its reply lost: the tray may be locked all the same.
      {"the tray lock without its reply",
       kPrevent,
       1,
       {kAllow},
       "fault = 1E occurrence 1 timeout\ntimeout-time = 0.3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace = std::make_shared<Trace>();
    screen.boxes.clear();
    Open(c.faults);
    EscapeWhen(InFlight(c.cdb, c.occurrence));
    EXPECT_EQ(window->Load(), LoadResult::kEnded);
    EXPECT_TRUE(window->ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->waitWindow(), nullptr);
    EXPECT_TRUE(screen.boxes.empty()) << screen.boxes.front().text;  // nothing but the end

    const std::vector<Trace::Command> sent = trace->Snapshot();
    int seen = 0;
    std::size_t at = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (sent[i].cdb == c.cdb && ++seen == c.occurrence) at = i;
    const std::vector<std::string> all = Cdbs();
    ASSERT_LT(at, sent.size()) << ::testing::PrintToString(all);
    // TEST UNIT READY aside, which the command routines send before their command.
    std::vector<std::string> after;
    for (std::size_t i = at + 1; i < all.size(); ++i)
      if (all[i] != "00 00 00 00 00 00") after.push_back(all[i]);
    EXPECT_EQ(after, c.after);
    for (const Trace::Command& command : sent) EXPECT_TRUE(command.answered) << command.cdb;
    // The library's lock, taken once the library was known, is free again.
    std::string error;
    auto other = lock::LibraryLock::Open(locks, "library", lock::ThisProcess("other"), error);
    ASSERT_TRUE(other) << error;
    EXPECT_TRUE(other->TryTake("looking"));
    other->Release(false);
    window.reset();
    ResetLibraryIdentity();
  }
}

TEST_F(WaitCancelTest, AWaitForAnotherProgramEndsAtOnceAndLeavesItsHoldAlone) {
  lock::Holder script = lock::ThisProcess("vintrelctl");
  script.pid = 4242;
  std::string error;
  auto holder = lock::LibraryLock::Open(locks, "library", script, error);
  ASSERT_TRUE(holder) << error;
  ASSERT_TRUE(holder->TryTake("ejecting the tray"));

  Open();
  EscapeWhen(
      [this] { return window->waitWindow()->accessibleName().contains("The library is busy"); },
      How::kClose);
  QElapsedTimer bound;
  bound.start();
  EXPECT_EQ(window->Load(), LoadResult::kEnded);
  ASSERT_TRUE(cancelled.isValid()) << "the wait never said who holds the library";
  EXPECT_LT(cancelled.elapsed(), 1000);
  EXPECT_TRUE(screen.boxes.empty());
  // Nothing was on the bus while the window waited, and nothing followed.
  EXPECT_EQ(trace->Snapshot().size(), sentAtCancel);
  for (const std::string& cdb : Cdbs()) EXPECT_NE(cdb.substr(0, 2), "07") << cdb;
  EXPECT_TRUE(holder->held());
  EXPECT_EQ(holder->Read().holder->pid, 4242);
  holder->Release(false);
}

TEST_F(WaitCancelTest, ALoginToATargetThatDoesNotAnswerIsGivenUpAtOnce) {
  // A portal that takes the connection and never answers the login (which waits 15 s for it).
  const int portal = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(portal, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(portal, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(portal, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(portal, reinterpret_cast<sockaddr*>(&address), &length), 0);

  library::Options options;
  options.iscsiUrl = "iscsi://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                     "/iqn.2024-01.org.example:silent";
  std::string error;
  library::Backend backend = library::MakeBackend(options, error);
  ASSERT_TRUE(backend.factory) << error;
  window = std::make_unique<frm1>(backend.factory);
  QElapsedTimer shown;
  EscapeWhen([&] {
    if (!shown.isValid()) shown.start();
    return shown.elapsed() > 300;
  });
  EXPECT_EQ(window->Load(), LoadResult::kEnded);
  ASSERT_TRUE(cancelled.isValid());
  EXPECT_LT(cancelled.elapsed(), 1000);
  EXPECT_TRUE(screen.boxes.empty()) << screen.boxes.front().text;
  ::close(portal);
}

TEST_F(WaitCancelTest, CancelIsAButtonReachedByTheKeyboardAndNamedForAssistiveTools) {
  Open();
  bool checked = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    Form4* wait = window->waitWindow();
    if (!wait || checked) return;
    checked = true;
    auto* cancel = wait->findChild<QPushButton*>("cmdCancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(cancel->accessibleName(), "Cancel");
    EXPECT_EQ(cancel->accessibleDescription(), "cmdCancel");
    EXPECT_EQ(wait->focusWidget(), cancel);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_TRUE(cancel->isEnabled());
    // The start-up's texts stay as they are.
    EXPECT_EQ(wait->findChild<QLabel*>("Label1")->text(), "Initialising...");
    EXPECT_EQ(wait->windowTitle(), "Quorven Vintrel");
    // Pressed with the mouse while a command is on the bus: heard, once.
    cancel->click();
    EXPECT_FALSE(cancel->isEnabled());
  });
  look.start(5);
  EXPECT_EQ(window->Load(), LoadResult::kEnded);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(screen.boxes.empty());
}

}  // namespace
}  // namespace vintrel::mainwindow
