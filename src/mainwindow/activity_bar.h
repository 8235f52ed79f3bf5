#pragma once
// The main window's status bar while the library works: after half a second of a command, what
// the library is doing and for how long; a progress bar with the estimate when this library's
// duration of that operation is known, a busy indicator the first time.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>

#include "mainwindow/activity.h"

class QProgressBar;
class QSettings;
class QStatusBar;

namespace vintrel::mainwindow {

class ActivityBar : public QObject {
  Q_OBJECT

 public:
  explicit ActivityBar(QStatusBar* bar);

  // Where the durations are remembered (not owned); null remembers nothing.
  void SetDurations(QSettings* settings) { settings_ = settings; }

  void Started(const QByteArray& cdb);
  void Finished(int error);

  static constexpr int kShowAfterMs = 500;

 private:
  void Tick();
  std::string Key() const;

  QStatusBar* bar_;
  QProgressBar* progress_;
  QTimer ticker_;
  QElapsedTimer elapsed_;
  Activity activity_;
  std::optional<double> estimate_;  // seconds
  bool running_ = false;
  bool shown_ = false;
  QSettings* settings_ = nullptr;
};

}  // namespace vintrel::mainwindow
