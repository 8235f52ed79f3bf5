// The window's thread while the library works: the longest gap between two runs of a 10 ms timer
// during the start-up and during one move (row 5 dropped onto drive 1), with the commands on the
// worker (as vintrel runs them) or on the window's thread.
//
//   responsiveness_bench [--window-thread] [--no-drop] VINTREL-OPTIONS...
//   e.g. responsiveness_bench --simulate=realistic
//
// The window is vintrel's own, made as main() makes it; run it on the offscreen platform.

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "library/backend.h"
#include "app/options.h"
#include "mainwindow/main_window.h"
#include "mainwindow/qt_screen.h"

namespace {

using vintrel::mainwindow::CommandThread;

// The gaps between the timer's runs, per phase.
struct Gaps {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;  // ns
  int runs = 0;

  void Restart() {
    clock.start();
    last = 0;
    longest = 0;
    runs = 0;
  }
  void Tick() {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    ++runs;
  }
  // The gap still open at the end of the phase counts as well.
  double LongestMs() const { return std::max(longest, clock.nsecsElapsed() - last) / 1e6; }
  double Seconds() const { return clock.nsecsElapsed() / 1e9; }
};

}  // namespace

int main(int argc, char** argv) {
  CommandThread thread = CommandThread::kWorker;
  bool drop = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window-thread")
      thread = CommandThread::kWindow;
    else if (arg == "--no-drop")
      drop = false;
    else
      args.push_back(arg);
  }
  std::string error;
  const auto options = vintrel::library::ParseOptions(args, error);
  vintrel::scsi::PassThroughFactory factory =
      options ? vintrel::library::MakePassThroughFactory(*options, error) : nullptr;
  if (!factory) {
    std::fprintf(stderr, "responsiveness_bench: %s\n", error.c_str());
    return 2;
  }

  QApplication app(argc, argv);
  vintrel::mainwindow::InstallQtScreenHandlers();
  vintrel::mainwindow::frm1 window(std::move(factory), nullptr, thread);

  Gaps gaps;
  QTimer timer;
  timer.setInterval(10);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&gaps] { gaps.Tick(); });

  const char* mode = thread == CommandThread::kWorker ? "worker" : "window thread";
  gaps.Restart();
  timer.start();
  if (window.Load() != vintrel::mainwindow::LoadResult::kReady) return 1;
  std::printf("%-13s start-up %6.2f s   timer runs %5d   longest gap %9.1f ms\n", mode,
              gaps.Seconds(), gaps.runs, gaps.LongestMs());
  window.show();
  if (!drop) return 0;

  // The operator's drop, delivered by the window's own event loop.
  QTimer::singleShot(100, &window, [&] {
    window.model().List1.SetListIndex(5);
    QWidget* picture = window.findChild<QWidget*>("picDrive(1)");
    QMimeData data;
    data.setData(vintrel::mainwindow::kDragMimeType, QByteArray());
    QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &enter);
    QDropEvent dropEvent(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    gaps.Restart();
    QApplication::sendEvent(picture, &dropEvent);
    std::printf("%-13s move     %6.2f s   timer runs %5d   longest gap %9.1f ms\n", mode,
                gaps.Seconds(), gaps.runs, gaps.LongestMs());
    QCoreApplication::exit(0);
  });
  return QApplication::exec();
}
