#pragma once
// The main window's status bar: one line that says what the window tells the operator (a status
// tip, a result, and while the library works what it is doing and for how long), a label of its
// own so that screen readers hear it; a progress bar with the estimate when this library's
// duration of that operation is known, a quiet busy indicator the first time and past the
// estimate.

#include <QElapsedTimer>
#include <QObject>
#include <QProgressBar>
#include <QTimer>
#include <optional>

#include "mainwindow/activity.h"

class QLabel;
class QSettings;
class QStatusBar;

namespace vintrel::mainwindow {

// A progress bar whose busy state (range 0 to 0) moves one step a call of Step() instead of the
// style's animation, which wakes the program sixty times a second for as long as it runs.
class QuietProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  void Step() {
    ++phase_;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int phase_ = 0;
};

class ActivityBar : public QObject {
  Q_OBJECT

 public:
  explicit ActivityBar(QStatusBar* bar);

  // Where the durations are remembered (not owned); null remembers nothing.
  void SetDurations(QSettings* settings) { settings_ = settings; }

  void Started(const QByteArray& cdb);
  // Work of the program's own that is not one command (waiting for a drive, probing a disk).
  void Began(const Activity& activity);
  void Finished(int error);

  // The line as it reads now: the activity while one is shown, otherwise the bar's message.
  QString Line() const;

  static constexpr int kShowAfterMs = 500;
  // How often the line and the bar are brought up to date while the library works: the seconds
  // change once a second, and a few frames a second are enough for the busy indicator.
  static constexpr int kTickMs = 250;

 private:
  void Tick();
  std::string Key() const;
  void SetLine(const QString& text);

  QStatusBar* bar_;
  QLabel* line_;
  QuietProgressBar* progress_;
  QTimer ticker_;
  QElapsedTimer elapsed_;
  Activity activity_;
  std::optional<double> estimate_;  // seconds
  bool running_ = false;
  bool shown_ = false;
  QSettings* settings_ = nullptr;
};

}  // namespace vintrel::mainwindow
