// The windows while the library works: commands on the worker, the window painting and running
// its timers meanwhile, input held off, one operation at a time, the status bar and the wait
// window's elapsed seconds. Real widgets on the emulated library with small device times.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "common/identity.h"
#include "emulator/library.h"
#include "mainwindow/activity.h"
#include "mainwindow/activity_bar.h"
#include "mainwindow/command_worker.h"
#include "mainwindow/main_window.h"
#include "mainwindow/wait_window.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/trace.h"
#include "support/screen_script.h"
#include "support/scripted_passthrough.h"

namespace vintrel::mainwindow {
namespace {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "mainwindow_responsive_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Device time at full scale with every command instant but those a test slows down.
constexpr const char* kInstant =
    "time-scale = 1\n"
    "time.00 = 0\ntime.12 = 0\ntime.07 = 0\ntime.B8 = 0\ntime.1E = 0\ntime.15 = 0\n"
    "time.1A = 0\ntime.A5 = 0\ntime.05 = 0\ntime.06 = 0\ntime.02 = 0\n";

// Counts the events a widget receives, by type.
class EventCounter : public QObject {
 public:
  explicit EventCounter(QObject* watched) { watched->installEventFilter(this); }
  std::map<int, int> counts;
  int Input() const {
    int n = 0;
    for (const auto& [type, count] : counts)
      if (InputBlocker::IsUserInput(type)) n += count;
    return n;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    ++counts[event->type()];
    return false;
  }
};

// What the windows show, sampled by a 10 ms timer on the window's thread: it only runs while
// the thread is free.
struct Sample {
  qint64 ms = 0;
  QString status;
  bool progressShown = false;
  int progressMaximum = 0;
  QString progressText;
  bool progressTextShown = false;
  QString waitLabel;
  QString waitElapsed;
};

class ResponsiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ResetLibraryIdentity();
  }
  void TearDown() override {
    ticker.stop();
    window.reset();
    ResetLibraryIdentity();
  }

  void Open(const std::string& profile, CommandThread thread = CommandThread::kWorker,
            const std::string& traceName = "trace.txt") {
    std::string error;
    auto parsed = emulator::ParseProfile(profile, "test.profile", error);
    ASSERT_TRUE(parsed) << error;
    bus = std::make_shared<emulator::EmulatedBus>(std::move(*parsed));
    tracePath = (dir.path() + "/" + QString::fromStdString(traceName)).toStdString();
    auto stream = scsi::TracePassThrough::OpenStream(tracePath, error);
    ASSERT_TRUE(stream) << error;
    auto base = emulator::MakeEmulatorFactory(bus);
    window = std::make_unique<frm1>(
        [base, stream]() -> std::unique_ptr<scsi::PassThrough> {
          return std::make_unique<scsi::TracePassThrough>(stream, base());
        },
        nullptr, thread);
    window->runDrag = [](QDrag&) {};
    window->runPopup = [](QMenu&, const QPoint&) {};
    window->runDialog = [](QDialog&) {};
  }

  void Start(const std::string& profile, CommandThread thread = CommandThread::kWorker) {
    Open(profile, thread);
    ASSERT_EQ(window->Load(), LoadResult::kReady);
    window->show();
  }

  // Samples the windows every 10 ms; `at` runs once a sample is `ms` old or more.
  void Sampling() {
    clock.start();
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
      Sample s;
      s.ms = clock.elapsed();
      s.status = Find<QLabel>("lblStatus")->text();
      auto* progress = window->findChild<QProgressBar*>("prgActivity");
      s.progressShown = progress && progress->isVisible();
      s.progressMaximum = progress ? progress->maximum() : -1;
      s.progressText = progress ? progress->format() : QString();
      s.progressTextShown = progress && progress->isTextVisible();
      if (Form4* wait = window->waitWindow()) {
        s.waitLabel = wait->findChild<QLabel*>("Label1")->text();
        s.waitElapsed = wait->findChild<QLabel*>("lblElapsed")->text();
      }
      samples.push_back(s);
      window->update();
      for (auto it = timed.begin(); it != timed.end();) {
        if (s.ms >= it->first) {
          auto action = std::move(it->second);
          it = timed.erase(it);
          action();
        } else {
          ++it;
        }
      }
    });
    ticker.start();
  }
  void At(qint64 ms, std::function<void()> action) { timed.emplace(ms, std::move(action)); }

  // The first sample whose status text starts with `text`, or none.
  const Sample* FirstWithStatus(const QString& text) const {
    for (const Sample& s : samples)
      if (s.status.startsWith(text)) return &s;
    return nullptr;
  }

  std::vector<std::string> Trace() const {
    std::ifstream in(tracePath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The commands after the first `skip` lines, TEST UNIT READY left out, without results.
  std::vector<std::string> CommandsAfter(std::size_t skip) const {
    std::vector<std::string> out;
    const auto lines = Trace();
    for (std::size_t i = skip; i < lines.size(); ++i) {
      const std::string command = lines[i].substr(0, lines[i].find(" => "));
      if (command.rfind("0:5 00 ", 0) != 0) out.push_back(command);
    }
    return out;
  }
  static std::string Library(const scsi::Bytes& cdb) { return "0:5 " + scsi::HexDump(cdb); }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* found = window->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  QAction* Action(const char* name) const { return Find<QAction>(name); }
  QWidget* Picture(int n) const {
    return Find(QString("picDrive(%1)").arg(n).toLatin1().constData());
  }
  void DropOn(int n) {
    QMimeData data;
    data.setData(kDragMimeType, QByteArray());
    QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Picture(n), &enter);
    QDropEvent drop(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Picture(n), &drop);
  }
  void LoadRow(int row, int drive) {
    window->model().List1.SetListIndex(row);
    DropOn(drive);
  }
  void ListMouse(QEvent::Type type, int row, Qt::MouseButton button, Qt::MouseButtons buttons) {
    auto* list = Find<QListWidget>("List1");
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
  static void Spin(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Runs the window's events until `done` holds or 10 s have passed.
  static bool Until(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  testing::ScreenScript screen;
  QTemporaryDir dir;
  std::string tracePath;
  std::shared_ptr<emulator::EmulatedBus> bus;
  std::unique_ptr<frm1> window;
  QTimer ticker;
  QElapsedTimer clock;
  std::vector<Sample> samples;
  std::multimap<qint64, std::function<void()>> timed;
};

TEST_F(ResponsiveTest, DuringAMoveTheWindowPaintsAndInputReachesNothing) {
  // A move long enough that a loaded machine still gives the window's thread its turns within it.
  Start(std::string(kInstant) + "time.A5 = 2.0\n");
  const std::size_t before = Trace().size();
  EventCounter windowEvents(window.get());
  auto* list = Find<QListWidget>("List1");
  EventCounter listEvents(list->viewport());
  // Keys and the context menu go to the list itself, not to its viewport.
  EventCounter listItself(list);
  EventCounter toolbarEvents(Find("eject1"));

  Sampling();
  At(200, [&] {
    // The operator clicks a row, a toolbar button, presses Ctrl+X (Exit) and Return.
    const QPoint row = list->visualItemRect(list->item(25)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          list->viewport(),
          new QMouseEvent(type, row, list->viewport()->mapToGlobal(row), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier));
    QWidget* button = Find("eject1");
    QCoreApplication::postEvent(
        button,
        new QMouseEvent(QEvent::MouseButtonPress, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(window.get(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier));
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, {}));
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_End, {}));
    QCoreApplication::postEvent(list,
                                new QContextMenuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                                      list->mapToGlobal(QPoint(5, 5))));
    // A command that is not input at all is refused too: one operation at a time.
    Action("mnuEjectAll")->trigger();
  });

  LoadRow(5, 1);
  const qint64 moveEnded = clock.elapsed();
  ticker.stop();
  Spin(200);  // nothing was left waiting in the queue either

  ASSERT_GE(moveEnded, 2000);
  int ticksDuringMove = 0;
  for (const Sample& s : samples) ticksDuringMove += s.ms < moveEnded;
  EXPECT_GE(ticksDuringMove, 20);
  EXPECT_GT(windowEvents.counts[QEvent::Paint], 0);
  EXPECT_EQ(windowEvents.Input() + listEvents.Input() + toolbarEvents.Input(), 0);
  EXPECT_EQ(listItself.counts[QEvent::KeyPress], 0);
  EXPECT_EQ(listItself.counts[QEvent::ContextMenu], 0);
  EXPECT_EQ(list->currentRow(), 5);

  EXPECT_EQ(CommandsAfter(before), (std::vector<std::string>{Library(scsi::MoveMediumCdb(8, 1))}));
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(5));
  EXPECT_EQ(window->model().List1.ListIndex(), 5);
  EXPECT_TRUE(screen.boxes.empty());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(ResponsiveTest, StatusBarSaysWhatTheLibraryDoesAndGivesTheEstimateTheSecondTime) {
  QSettings durations(dir.path() + "/durations.ini", QSettings::IniFormat);
  // Moves long enough that a loaded machine, holding the window's thread back for a while, still
  // leaves samples inside each phase of the line.
  Open(std::string(kInstant) + "time.A5 = 3.0\n");
  window->SetDurations(&durations);
  ASSERT_EQ(window->Load(), LoadResult::kReady);
  window->show();
  auto* progress = Find<QProgressBar>("prgActivity");
  // The toolbar's status tips show in the bar as well.
  QStatusTipEvent tip(Action("export")->statusTip());
  QApplication::sendEvent(Find("export"), &tip);
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "Export disk from library");

  Sampling();
  LoadRow(5, 1);
  // The first time: the text after half a second, a busy indicator, all gone when done.
  const Sample* first = FirstWithStatus("Moving disk 0005 to drive 1 ... ");
  ASSERT_TRUE(first);
  EXPECT_GE(first->ms, ActivityBar::kShowAfterMs);
  // The whole seconds since the move began: "0 s" when the line shows on time, never more than the
  // sample's own clock (started before the move) has counted.
  bool counted = false;
  const int seconds =
      first->status.mid(first->status.lastIndexOf("... ") + 4).chopped(2).toInt(&counted);
  EXPECT_TRUE(counted && first->status.endsWith(" s")) << first->status.toStdString();
  EXPECT_LE(seconds, first->ms / 1000) << first->ms << " ms: " << first->status.toStdString();
  if (first->ms < 1000) {
    EXPECT_EQ(first->status, "Moving disk 0005 to drive 1 ... 0 s");
  }
  EXPECT_TRUE(first->progressShown);
  EXPECT_EQ(first->progressMaximum, 0);
  EXPECT_FALSE(first->progressTextShown);
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "");
  EXPECT_FALSE(progress->isVisible());
  const double move = durations.value("durations/QUORVEN K471-B2/move").toDouble();
  EXPECT_GE(move, 3.0);
  EXPECT_LT(move, 15.0);
  // Only durations, each under this library's name.
  for (const QString& key : durations.allKeys())
    EXPECT_TRUE(key.startsWith("durations/QUORVEN K471-B2/")) << key.toStdString();

  // The second move knows how long a move takes here.
  samples.clear();
  clock.restart();
  window->model().PopupDrive = 1;
  Action("mnuSendHome")->trigger();
  const Sample* second = FirstWithStatus("Returning disk 0005 from drive 1 ... ");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->progressShown);
  EXPECT_EQ(second->progressMaximum, 1000);
  EXPECT_EQ(second->progressText, QString("about %1 s").arg(std::lround(move)));
  EXPECT_TRUE(second->progressTextShown);
  EXPECT_EQ(bus->CartridgeAt(8), emulator::DiskId(5));

  // Past the estimate the line's seconds stand alone: no "about" beside a larger count. The samples
  // from 1.5 s on leave the move's start, a little after the sample clock's, a wide margin.
  durations.setValue("durations/QUORVEN K471-B2/move", 0.6);
  samples.clear();
  clock.restart();
  LoadRow(5, 1);
  const Sample* late = nullptr;
  for (const Sample& s : samples)
    if (!late && s.ms >= 1500 && s.status.startsWith("Moving disk 0005 to drive 1 ... ")) late = &s;
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->progressShown);
  EXPECT_EQ(late->progressMaximum, 0);
  EXPECT_FALSE(late->progressTextShown);
  for (const Sample& s : samples)
    EXPECT_FALSE(s.progressShown && s.progressTextShown && s.ms >= 1500)
        << s.ms << " ms: " << s.status.toStdString();
}

// The elapsed seconds end the line: a line longer than the room beside the estimate loses them.
TEST_F(ResponsiveTest, EveryMoveLineFitsBesideTheEstimate) {
  Start(kInstant);
  QStatusBar* bar = window->statusBar();
  auto* progress = Find<QProgressBar>("prgActivity");
  // The bar's margins on both sides of the message and between it and the progress bar.
  const int room = bar->width() - progress->width() - 24;
  // Every move a workflow sends: cells 1 and 20, both drives, the import/export slot (38).
  const std::pair<int, int> moves[] = {{4, 1},  {2, 23}, {23, 38}, {38, 23},
                                       {38, 2}, {2, 38}, {4, 23},  {1, 23}};
  for (const auto& [source, destination] : moves) {
    const std::string line = ActivityLine(ActivityOf(scsi::MoveMediumCdb(source, destination)), 59);
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(QString::fromStdString(line)), room)
        << line << " in " << room << " pixels";
  }
}

TEST_F(ResponsiveTest, CloseDuringAMoveIsAskedAfterItAndTheShutdownFollows) {
  // The close at 100 ms falls inside the move however late the window's thread runs its timers.
  Start(std::string(kInstant) + "time.A5 = 2.0\n");
  const std::size_t before = Trace().size();
  Sampling();
  bool closedAtOnce = true;
  At(100, [&] {
    closedAtOnce = window->close();
    window->close();  // asked twice, answered once
  });
  LoadRow(5, 1);
  EXPECT_FALSE(closedAtOnce);
  EXPECT_TRUE(screen.boxes.empty());  // nothing asked while the move ran

  ASSERT_TRUE(Until([&] { return !window->isVisible(); }));
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_NE(screen.boxes[0].text.find("Closing down this application"), std::string::npos);
  EXPECT_EQ(CommandsAfter(before),
            (std::vector<std::string>{
                Library(scsi::MoveMediumCdb(8, 1)),
                Library(scsi::ModeSelectCdb()) + " | " + scsi::HexDump(scsi::ModeSelectList(0)),
                Library(scsi::ReadElementStatusCdb(scsi::kElementTypeStorage)),
                Library(scsi::ReadElementStatusCdb(scsi::kElementTypeDataTransfer)),
                Library(scsi::MoveMediumCdb(1, 8)), Library(scsi::PreventAllowCdb(0))}));
  EXPECT_EQ(bus->CartridgeAt(8), emulator::DiskId(5));
  EXPECT_FALSE(bus->removalPrevented());
}

TEST_F(ResponsiveTest, ADropDuringTheDragRunsOnceTheDragHasEnded) {
  Start(kInstant);
  bool movedDuringDrag = true;
  window->runDrag = [&](QDrag&) {
    DropOn(1);
    movedDuringDrag = !bus->CartridgeAt(1).empty();
  };
  ListMouse(QEvent::MouseButtonPress, 5, Qt::LeftButton, Qt::LeftButton);
  ListMouse(QEvent::MouseMove, 5, Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(movedDuringDrag);
  EXPECT_EQ(bus->CartridgeAt(1), "");  // queued behind the drag's own events
  ASSERT_TRUE(Until([&] { return !bus->CartridgeAt(1).empty(); }));
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(5));
  EXPECT_EQ(window->model().Drive(1).caption, "CELL : 0005");
}

TEST_F(ResponsiveTest, CommandThatTakesItsWholeTimeOutEndsWithTheTimeOutText) {
  // Time-out long enough for the status line, due after half a second, on a loaded machine.
  Start(std::string(kInstant) + "fault = A5 timeout\ntimeout-time = 3.0\n");
  Sampling();
  LoadRow(5, 1);
  const qint64 ended = clock.elapsed();
  EXPECT_GE(ended, 3000);
  // Meanwhile the status bar said what the library was doing.
  const Sample* moving = FirstWithStatus("Moving disk 0005 to drive 1 ... ");
  ASSERT_TRUE(moving);
  EXPECT_LT(moving->ms, ended);
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "Move Medium command (0x00A5) failed.\r\nSCSI Timeout - HA : 0 ID : 5");
  EXPECT_EQ(bus->CartridgeAt(8), emulator::DiskId(5));
}

TEST_F(ResponsiveTest, WaitWindowKeepsItsTextAndCountsTheSeconds) {
  Start(std::string(kInstant) + "time.02 = 2.0\n");
  Sampling();
  Action("clean1")->trigger();
  const Sample* counting = nullptr;
  for (const Sample& s : samples)
    if (!s.waitElapsed.isEmpty() && !counting) counting = &s;
  ASSERT_TRUE(counting);
  EXPECT_EQ(counting->waitLabel, "Please wait while the drive 1 is cleaned...");
  EXPECT_EQ(counting->waitElapsed, "1 s");
  EXPECT_TRUE(counting->status.startsWith("Cleaning drive 1 ... "))
      << counting->status.toStdString();
  EXPECT_EQ(window->waitWindow(), nullptr);
  EXPECT_EQ(bus->headCleaningCount(1), 1);
}

// The same session with the commands on the worker and on the window's thread: the same
// commands in the same order, the same boxes, the same pointer.
TEST_F(ResponsiveTest, TraceBoxesAndPointerAreTheSameWithAndWithoutTheWorker) {
  struct Run {
    std::vector<std::string> trace;
    std::vector<std::string> boxes;
    std::vector<Pointer> pointer;
  };
  auto session = [&](CommandThread thread, const std::string& name) {
    testing::ScreenScript script;
    Open("drive2.needs-cleaning = yes\nfault = A5 occurrence 5 check 04/15/01\n", thread, name);
    EXPECT_EQ(window->Load(), LoadResult::kReady);
    window->show();
    LoadRow(5, 1);
    LoadRow(6, 1);  // drive 1 is full: its disk goes home first (answered OK)
    LoadRow(7, 2);
    Action("eject1")->trigger();  // the fifth move jams
    window->model().List1.SetListIndex(9);
    Action("mnuExport")->trigger();  // to the slot, out with the tray, taken by the operator
    window->model().List1.SetListIndex(30);
    Action("mnuImport")->trigger();  // the operator puts a new disk into the empty slot
    Action("mnuEject1")->trigger();
    Action("clean2")->trigger();
    Action("mnuExit")->trigger();
    Run run{Trace(), {}, script.pointerChanges};
    for (const auto& box : script.boxes)
      run.boxes.push_back(std::to_string(box.style) + " " + box.text);
    window.reset();
    ResetLibraryIdentity();
    return run;
  };
  const Run onWindow = session(CommandThread::kWindow, "window.txt");
  const Run onWorker = session(CommandThread::kWorker, "worker.txt");
  EXPECT_GT(onWindow.trace.size(), 80u);
  EXPECT_GE(onWindow.boxes.size(), 5u);
  EXPECT_EQ(onWorker.trace, onWindow.trace);
  EXPECT_EQ(onWorker.boxes, onWindow.boxes);
  EXPECT_EQ(onWorker.pointer, onWindow.pointer);
}

// What the routines see through the decorator is what the backend answers: data in, sense,
// transport status and error texts; the backend sees the same calls with their time-out classes.
TEST(WorkerPassThrough, PassesEveryCallAndAnswerThrough) {
  EnsureApplication();
  struct Seen {
    std::vector<std::string> calls;
    std::vector<std::string> answers;
  };
  auto session = [](bool worker) {
    auto* backend = new ::vintrel::testing::ScriptedPassThrough;
    backend->responder = [](const ::vintrel::testing::ScriptedCall& call) {
      if (call.opcode() == scsi::opcode::kReadElementStatus)
        return ::vintrel::testing::ScriptedResult::Ok(scsi::MakeBytes({1, 2, 3}));
      if (call.opcode() == scsi::opcode::kMoveMedium) {
        auto jam = ::vintrel::testing::ScriptedResult::Check(
            scsi::MakeBytes({0x70, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x15, 1}));
        jam.transport.scsiStatus = 2;
        return jam;
      }
      if (call.opcode() == scsi::opcode::kTrayEject)
        return ::vintrel::testing::ScriptedResult::Timeout();
      return ::vintrel::testing::ScriptedResult::Ok();
    };
    std::unique_ptr<scsi::PassThrough> inner(backend);
    std::unique_ptr<scsi::PassThrough> aspi =
        worker ? std::make_unique<WorkerPassThrough>(std::move(inner), nullptr) : std::move(inner);
    Seen seen;
    std::string error;
    scsi::Bytes data;
    auto answer = [&](bool ok) {
      seen.answers.push_back(std::to_string(ok) + " " + error + " | " + scsi::HexDump(data) +
                             " | status " + std::to_string(aspi->Transport().scsiStatus));
    };
    answer(scsi::jbReadElementStatus(0, 5, *aspi, error, data, scsi::kElementTypeStorage));
    answer(scsi::jbMoveMedium(0, 5, *aspi, error, 8, 1));
    answer(scsi::jbTrayEject(0, 5, *aspi, error, 0));
    answer(scsi::jbModeSelect(0, 5, *aspi, error, 12));
    seen.answers.push_back(std::to_string(aspi->AdapterCount()) + " " + aspi->HostAdapterName());
    for (const auto& call : backend->calls)
      seen.calls.push_back(call.cdbHex() + " | " + scsi::HexDump(call.dataOut) + " | class " +
                           std::to_string(static_cast<int>(call.timeout)) + " | " +
                           std::to_string(call.length));
    return seen;
  };
  const Seen direct = session(false);
  const Seen decorated = session(true);
  EXPECT_EQ(decorated.calls, direct.calls);
  EXPECT_EQ(decorated.answers, direct.answers);
  EXPECT_NE(direct.answers[1].find("[SK 0x04] : [ASC 0x15]"), std::string::npos);
}

// The worker wakes the window's thread when its command answers: with no timer of the window's
// and nothing else to wake it, the call still returns at once.
TEST(WorkerPassThrough, ACommandReturnsWithoutATimerRunning) {
  EnsureApplication();
  struct SlowDevice : ::vintrel::testing::ScriptedPassThrough {
    int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
                 scsi::Bytes& dataIn) noexcept override {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return ScriptedPassThrough::Transfer(phase, dataOut, length, dataIn);
    }
  };
  WorkerPassThrough aspi(std::make_unique<SlowDevice>(), nullptr);
  // Without the wake-up only this would end the wait, after 5 s.
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!returned) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  QElapsedTimer took;
  took.start();
  std::string error;
  scsi::jbTestUnitReady(0, 5, aspi, error);
  returned = true;
  watchdog.join();
  EXPECT_LT(took.elapsed(), 2000);
}

// A backend may reach the device for a bus read (iSCSI logs in at its first use): the window
// keeps running its timers meanwhile, and the value comes back unchanged.
TEST(WorkerPassThrough, SlowBusReadLeavesTheWindowRunning) {
  EnsureApplication();
  struct SlowBus : ::vintrel::testing::ScriptedPassThrough {
    int AdapterCount() override {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return 3;
    }
  };
  WorkerPassThrough aspi(std::make_unique<SlowBus>(), nullptr);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  EXPECT_EQ(aspi.AdapterCount(), 3);
  EXPECT_GT(ticks, 0);
}
}  // namespace
}  // namespace vintrel::mainwindow
