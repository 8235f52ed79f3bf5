#pragma once
// Disk > Read Out Disks...: the cells to read out (every disk cell that holds a disk, chosen
// beforehand), the bag's folder and the retry passes; while the read-out runs, a progress bar
// per drive and one for the whole, and Cancel, which sends every disk home first.

#include <QDialog>
#include <array>
#include <atomic>

#include "inventory/model.h"
#include "readout/readout.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace vintrel::mainwindow {

class ReadOutDialog : public QDialog, public readout::ReadoutObserver {
  Q_OBJECT

 public:
  ReadOutDialog(const inventory::MainModel& model, int drives, QWidget* parent);

  // The cells ticked, the folder and the retries.
  readout::ReadoutOptions Choices() const;
  // From the choice to the progress page.
  void ShowRunning();
  const std::atomic<bool>& cancelled() const { return cancel_; }

  // ReadoutObserver
  void DiskStarted(int cell, int drive) override;
  void DiskEnded(const readout::DiskOutcome& outcome) override;
  void DiskStays(int cell, int drive, const std::string& why) override;
  void Progressed(const readout::Progress& progress) override;
  void Pause(std::chrono::milliseconds interval) override;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateStart();
  void Cancel();

  int drives_;
  bool running_ = false;
  std::atomic<bool> cancel_{false};
  QStackedWidget* pages_ = nullptr;
  QListWidget* cells_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QSpinBox* retries_ = nullptr;
  QPushButton* start_ = nullptr;
  std::array<QLabel*, inventory::kMaxDrives + 1> driveLabels_{};
  std::array<QProgressBar*, inventory::kMaxDrives + 1> driveBars_{};
  QProgressBar* overall_ = nullptr;
  QLabel* overallLabel_ = nullptr;
  QLabel* lastLine_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// The box at the end: what was read whole, with unreadable bytes and not at all, and why.
std::string ReadOutSummaryText(const std::string& folder, const readout::ReadoutSummary& summary);

}  // namespace vintrel::mainwindow
