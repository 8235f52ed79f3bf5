#pragma once
// Disk > Find Disk...: one search field (a label, the beginning of a UUID, or a file name or
// pattern on disks whose contents are indexed) and the matches, brought up to date as the operator
// types. Return or a double click chooses a match of this library: the dialog closes and the
// window selects the disk's row.

#include <QDialog>
#include <chrono>
#include <optional>

#include "catalog/catalog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace vintrel::mainwindow {

// "0005  ARCHIVE-05  /projects/x/report.pdf"; a disk out of the library or in another one names
// where it was last seen in place of its cell.
std::string MatchText(const catalog::Hit& hit, int64_t library);
// The cell of this library a match selects; none for a disk that is elsewhere.
std::optional<int> MatchCell(const catalog::Hit& hit, int64_t library);

class FindDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxMatches = 200;
  // The search runs at every keystroke on the window's thread: the file names are searched for at
  // most this long, so that typing never stalls on a text the name index cannot answer.
  static constexpr std::chrono::milliseconds kNameSearch{60};

  FindDialog(catalog::Catalog& catalog, int64_t library, QWidget* parent);

  // The cell whose row the window is to select, once a match was chosen.
  std::optional<int> chosenCell() const { return chosen_; }

  QLineEdit* field() const { return field_; }
  QListWidget* matches() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Search(const QString& text);
  void Choose(QListWidgetItem* item);

  catalog::Catalog& catalog_;
  int64_t library_;
  QLineEdit* field_;
  QListWidget* list_;
  QLabel* status_;
  std::optional<int> chosen_;
};

}  // namespace vintrel::mainwindow
