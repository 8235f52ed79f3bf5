/*
 * A dialog of two pages: the first collects the disks, the folder and the number of retry passes,
 * the second follows the read-out while it runs. Accepting the first page leaves the selection to
 * be read through Choices(), and ShowRunning() then turns to the second. From then on every way of
 * closing the window becomes a request to cancel, recorded in cancel_, and the dialog stays open.
 * The notifications for disks and progress only update labels and bars, and a free function words
 * the final summary.
 */
#include "mainwindow/readout_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/screen.h"
#include "forms/naming.h"
#include "inventory/cells.h"
#include "readout/bag.h"

namespace vintrel::mainwindow {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// A disk cell whose disk is at home or in a drive.
bool HoldsDisk(const inventory::CellList& list, int row) {
  // Checked before the row is read, so rows the list does not have are passed over.
  if (!list.HasRow(row)) return false;
  return list.ItemData(row) > 0 ||
         inventory::KindOfRow(list.Text(row)) == inventory::RowKind::kInDrive;
}

// Builds the line above a drive's bar; cell 0 means the drive has nothing to do. Amounts appear
// only while imaging or checksumming, and each part is dropped when unknown: a total of 0 leaves
// out "of ...", a rate of 0 the speed, and negative seconds the time left.
std::string Activity(int drive, const readout::DriveActivity& a) {
  std::string text = "Drive " + std::to_string(drive) + ": ";
  if (a.cell == 0) return text + "idle";
  text += "disk " + inventory::CellLabel(a.cell) + ", " + a.phase;
  if (a.phase == "imaging" || a.phase == "checksumming") {
    text += ", " + readout::Size(a.done) + (a.total ? " of " + readout::Size(a.total) : "");
    if (a.rate > 0) text += ", " + readout::Size(static_cast<uint64_t>(a.rate)) + "/s";
    if (a.secondsLeft >= 0) text += ", " + readout::Duration(a.secondsLeft) + " left";
  }
  return text;
}

}  // namespace

// Builds both pages at once, so the progress widgets exist before the read-out starts. The choice
// must be added first, because ShowRunning() selects the progress page by index 1.
ReadOutDialog::ReadOutDialog(const inventory::MainModel& model, int drives, QWidget* parent)
    : QDialog(parent), drives_(drives) {
  forms::Name(this, "fReadOut", "Read Out Disks");
  setWindowTitle("Read Out Disks");
  auto* layout = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  // The choice.
  auto* choice = new QWidget(pages_);
  auto* form = new QVBoxLayout(choice);
  auto* cellsLabel = new QLabel("&Disks to read out:", choice);
  form->addWidget(cellsLabel);
  cells_ = new QListWidget(choice);
  forms::Name(cells_, "lstCells", "Disks to read out");
  cellsLabel->setBuddy(cells_);
  const inventory::CellList& list = model.List1;
  for (int row = inventory::kFirstDiskCell; row <= inventory::kLastDiskCell; ++row) {
    if (!HoldsDisk(list, row)) continue;
    auto* item = new QListWidgetItem(Q(list.Text(row)), cells_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // The item keeps its model row because rows without a disk are skipped: if the third row holds
    // none, the disk of the fourth becomes item 2, counted from 0, and its position no longer
    // tells its row.
    item->setData(Qt::UserRole, row);
  }
  cells_->setMinimumHeight(220);
  form->addWidget(cells_);
  auto* fields = new QFormLayout();
  auto* folderRow = new QHBoxLayout();
  folder_ = new QLineEdit(choice);
  forms::Name(folder_, "txtFolder", "Folder");
  auto* browse = new QPushButton("&Browse...", choice);
  forms::Name(browse, "cmdBrowse", "Browse");
  folderRow->addWidget(folder_);
  folderRow->addWidget(browse);
  auto* folderLabel = new QLabel("&Folder:", choice);
  folderLabel->setBuddy(folder_);
  fields->addRow(folderLabel, folderRow);
  retries_ = new QSpinBox(choice);
  forms::Name(retries_, "spnRetries", "Retry passes");
  retries_->setRange(0, 99);
  retries_->setValue(3);
  auto* retriesLabel = new QLabel("&Retry passes:", choice);
  retriesLabel->setBuddy(retries_);
  fields->addRow(retriesLabel, retries_);
  form->addLayout(fields);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  start_ = new QPushButton("&Start", choice);
  forms::Name(start_, "cmdStart", "Start");
  start_->setDefault(true);
  auto* close = new QPushButton("Cancel", choice);
  forms::Name(close, "cmdClose", "Cancel");
  buttons->addWidget(start_);
  buttons->addWidget(close);
  form->addLayout(buttons);
  pages_->addWidget(choice);

  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(
        this, "Folder of the read-out",
        folder_->text().isEmpty() ? QDir::homePath() : folder_->text());
    if (!dir.isEmpty()) folder_->setText(dir);
  });
  connect(folder_, &QLineEdit::textChanged, this, [this] { UpdateStart(); });
  connect(cells_, &QListWidget::itemChanged, this, [this] { UpdateStart(); });
  connect(start_, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // The items were checked before their signal was connected, so the button's first state has to
  // be set here; with the folder still empty, Start is disabled.
  UpdateStart();

  // The progress.
  auto* progress = new QWidget(pages_);
  auto* rows = new QVBoxLayout(progress);
  for (int d = 1; d <= drives_; ++d) {
    auto* label = new QLabel(Q(Activity(d, {})), progress);
    label->setObjectName("lblDrive(" + QString::number(d) + ")");
    auto* bar = new QProgressBar(progress);
    forms::Name(bar, "barDrive(" + QString::number(d) + ")",
                "Drive " + QString::number(d) + " progress");
    // The bars count in thousandths, whatever the size of the disk, so byte counts beyond the
    // range of int never reach them.
    bar->setRange(0, 1000);
    bar->setValue(0);
    rows->addWidget(label);
    rows->addWidget(bar);
    // Indexed by drive number from 1, as in the progress data; entry 0 is not filled here.
    driveLabels_[static_cast<std::size_t>(d)] = label;
    driveBars_[static_cast<std::size_t>(d)] = bar;
  }
  overallLabel_ = new QLabel("All disks:", progress);
  overallLabel_->setObjectName("lblOverall");
  overall_ = new QProgressBar(progress);
  forms::Name(overall_, "barOverall", "Overall progress");
  overall_->setRange(0, 1000);
  overall_->setValue(0);
  lastLine_ = new QLabel(" ", progress);
  lastLine_->setObjectName("lblLast");
  lastLine_->setWordWrap(true);
  rows->addWidget(overallLabel_);
  rows->addWidget(overall_);
  rows->addWidget(lastLine_);
  auto* cancelRow = new QHBoxLayout();
  cancelRow->addStretch();
  cancelButton_ = new QPushButton("Cancel", progress);
  forms::Name(cancelButton_, "cmdCancel", "Cancel");
  cancelRow->addWidget(cancelButton_);
  rows->addLayout(cancelRow);
  pages_->addWidget(progress);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { Cancel(); });
  resize(520, 460);
}

// Start needs at least one checked disk and a folder. The folder is trimmed as in Choices(), so
// blanks alone do not count as one.
void ReadOutDialog::UpdateStart() {
  bool any = false;
  for (int i = 0; i < cells_->count(); ++i)
    any = any || cells_->item(i)->checkState() == Qt::Checked;
  start_->setEnabled(any && !folder_->text().trimmed().isEmpty());
}

// Returns the checked disks as model rows, in the order of the list. The folder is normalised as
// text, so "/a/b/../c/" becomes "/a/c".
readout::ReadoutOptions ReadOutDialog::Choices() const {
  readout::ReadoutOptions options;
  for (int i = 0; i < cells_->count(); ++i)
    if (cells_->item(i)->checkState() == Qt::Checked)
      options.cells.push_back(cells_->item(i)->data(Qt::UserRole).toInt());
  options.folder = QDir::cleanPath(folder_->text().trimmed()).toStdString();
  options.retries = retries_->value();
  return options;
}

void ReadOutDialog::ShowRunning() {
  // From here on reject() and closeEvent() ask for cancellation and no longer close the dialog.
  running_ = true;
  pages_->setCurrentIndex(1);
  // Input reaches this dialog also while a command is on the bus, so that Cancel is heard.
  setProperty("vintrel.inputDuringCommands", true);
  cancelButton_->setFocus();
}

void ReadOutDialog::Cancel() {
  // The exchange returns the previous value, so the first request goes on and repeated ones return
  // at once. Nothing is stopped here: the flag is only raised, and the dialog stays up while the
  // disks go home.
  if (cancel_.exchange(true)) return;
  cancelButton_->setEnabled(false);
  lastLine_->setText("Cancelling: every disk goes home first...");
}

// Escape arrives here as well as the Cancel button of the first page, so it too must not end the
// dialog during a read-out.
void ReadOutDialog::reject() {
  if (running_) {
    Cancel();
    return;
  }
  QDialog::reject();
}

void ReadOutDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    Cancel();
    // Without this the window would disappear while the read-out goes on.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void ReadOutDialog::DiskStarted(int cell, int drive) {
  lastLine_->setText(
      Q("Disk " + inventory::CellLabel(cell) + " into drive " + std::to_string(drive) + "."));
}

void ReadOutDialog::DiskEnded(const readout::DiskOutcome& o) {
  const std::string disk = "Disk " + inventory::CellLabel(o.cell);
  std::string text;
  switch (o.result) {
    case readout::DiskResult::kWhole:
      text = disk + " read whole.";
      break;
    case readout::DiskResult::kNotReadable:
      text = disk + " read, " + readout::Size(o.bytesNotRead) + " not readable.";
      break;
    case readout::DiskResult::kPassedOver:
      text = disk + " was read before.";
      break;
    case readout::DiskResult::kFailed:
      text = disk + " failed: " + o.reason;
      break;
    case readout::DiskResult::kNotDone:
      text = disk + " not finished: " + o.reason;
      break;
  }
  // After a cancel the message set by Cancel() stays, and disks ending meanwhile do not replace
  // it. Line breaks in a reason become spaces to keep it one running text.
  if (!cancel_) lastLine_->setText(Q(text).replace("\r\n", " "));
}

void ReadOutDialog::DiskStays(int cell, int, const std::string& why) {
  lastLine_->setText(Q("Disk " + inventory::CellLabel(cell) + ": " + why + "."));
}

void ReadOutDialog::Progressed(const readout::Progress& p) {
  for (int d = 1; d <= drives_; ++d) {
    const readout::DriveActivity& a = p.drives[static_cast<std::size_t>(d)];
    const QString text = Q(Activity(d, a));
    QLabel* label = driveLabels_[static_cast<std::size_t>(d)];
    if (label->text() != text) label->setText(text);
    // 50 of 200 bytes gives 1000 * 50 / 200 = 250. An unknown total gives 0 and avoids the
    // division. The cap below matters because QProgressBar ignores a value beyond its range: 210
    // of 200 would give 1050 and leave the bar where it was.
    const int value =
        a.total
            ? static_cast<int>(1000.0 * static_cast<double>(a.done) / static_cast<double>(a.total))
            : 0;
    driveBars_[static_cast<std::size_t>(d)]->setValue(std::min(value, 1000));
  }
  // The fraction runs from 0 to 1, so 0.25 becomes 250 on the bar.
  overall_->setValue(static_cast<int>(1000 * p.fraction));
  std::string text =
      "All disks: " + std::to_string(p.disksDone) + " of " + std::to_string(p.disksTotal) + " done";
  if (p.secondsLeft >= 0) text += ", " + readout::Duration(p.secondsLeft) + " left";
  if (overallLabel_->text() != Q(text)) overallLabel_->setText(Q(text));
}

// Waits in a nested event loop, so slots of this dialog can run before it returns. A cancel heard
// here raises the flag but does not shorten the wait.
void ReadOutDialog::Pause(std::chrono::milliseconds interval) {
  // The window paints and Cancel is heard meanwhile.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(interval.count()), &loop, &QEventLoop::quit);
  loop.exec();
}

std::string ReadOutSummaryText(const std::string& folder, const readout::ReadoutSummary& s) {
  std::string text = "Read-out to " + folder + ": " + readout::SummaryText(s);
  // Only disks that failed, were not finished or have unreadable parts get a line of their own;
  // those read whole or passed over appear in no line here.
  for (const readout::DiskOutcome& o : s.disks) {
    if (o.result == readout::DiskResult::kFailed || o.result == readout::DiskResult::kNotDone)
      text += std::string(kCrLf) + "Disk " + inventory::CellLabel(o.cell) + ": " + o.reason;
    else if (o.result == readout::DiskResult::kNotReadable)
      text += std::string(kCrLf) + "Disk " + inventory::CellLabel(o.cell) + ": " +
              readout::Size(o.bytesNotRead) + " not readable (see its disk.json).";
  }
  if (!s.stopped.empty()) text += std::string(kCrLf) + s.stopped;
  text += std::string(kCrLf) +
          (s.complete ? "The bag is complete."
                      : "The bag is not complete yet: the same read-out on the same folder goes "
                        "on where this one stopped.");
  return text;
}

}  // namespace vintrel::mainwindow
