/*
 * Searches the catalogue at each change of the search text and lets the operator pick a disk of
 * this library. Search fills the list with one line per hit and stores a cell number only on hits
 * that lie in this library's cells. Choose reads that number back: with it the dialog closes and
 * the caller fetches the cell through chosenCell, without it the dialog stays open and says where
 * the disk is. The event filter keeps Return and the arrow keys working while the focus stays in
 * the field.
 */
#include "mainwindow/find_dialog.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text.h"
#include "inventory/model.h"

namespace vintrel::mainwindow {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Gives a cell only when the disk was last seen in this very library, is not out of it, and the
// recorded cell is not negative; cell 0 counts as a cell.
std::optional<int> MatchCell(const catalog::Hit& hit, int64_t library) {
  const auto& last = hit.disk.last;
  if (!last || last->library != library || hit.disk.Out() || last->cell < 0) return std::nullopt;
  return last->cell;
}

std::string MatchText(const catalog::Hit& hit, int64_t library) {
  std::string where;
  if (const auto cell = MatchCell(hit, library)) {
    where = inventory::CellLabel(*cell);
  } else if (!hit.disk.last) {
    where = "never seen in a cell";
  } else if (hit.disk.Out()) {
    where = "out of the library since " + catalog::DateText(hit.disk.last->when);
  } else {
    // The last place is set here, since the branch for a disk without one came earlier. What
    // remains is another library, or this one with a negative cell, which is then left out of the
    // text.
    const catalog::Place& place = *hit.disk.last;
    where = Printable(place.libraryIdentity);
    if (!place.libraryHost.empty()) where += " on " + Printable(place.libraryHost);
    if (place.cell >= 0) where += " cell " + inventory::CellLabel(place.cell);
  }
  // Two spaces divide the parts. Choose cuts the row's text at the first pair to get the place
  // alone, so the separator must stay the same in both.
  std::string text = where + "  " + inventory::ShownLabel(hit.disk.facts.label);
  if (!hit.path.empty()) text += "  " + Printable(hit.path);
  return text;
}

FindDialog::FindDialog(catalog::Catalog& catalog, int64_t library, QWidget* parent)
    : QDialog(parent), catalog_(catalog), library_(library) {
  setObjectName("frmFind");
  setWindowTitle("Find Disk");
  setAccessibleDescription("frmFind");
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel("&Label, UUID or file name:", this);
  field_ = new QLineEdit(this);
  field_->setObjectName("txtFind");
  field_->setAccessibleName("Label, UUID or file name");
  field_->setAccessibleDescription("txtFind");
  prompt->setBuddy(field_);
  list_ = new QListWidget(this);
  list_->setObjectName("lstMatches");
  list_->setAccessibleName("Matches");
  list_->setAccessibleDescription("lstMatches");
  list_->setMinimumWidth(420);
  status_ = new QLabel(this);
  status_->setObjectName("lblMatches");
  status_->setAccessibleDescription("lblMatches");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  layout->addWidget(prompt);
  layout->addWidget(field_);
  layout->addWidget(list_);
  layout->addWidget(status_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { Search(text); });
  connect(list_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { Choose(item); });
  field_->installEventFilter(this);
  // Run once by hand, because an empty field has sent no change yet: it puts the typing hint in
  // the status line.
  Search({});
}

// In the field, Return chooses the current match (the first one when none is), and the arrow
// keys move through the matches, so that the keyboard never has to leave the field.
bool FindDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QListWidgetItem* item = list_->currentItem() ? list_->currentItem() : list_->item(0);
      if (item) Choose(item);
      // Swallowed even when the list is empty, so that Return does not go on to the dialog, where
      // it could press Cancel.
      return true;
    }
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && list_->count() > 0) {
      // Without a current row currentRow() is -1: Down gives 0, and Up gives -2, which the clamp
      // raises to 0. On the last of three rows Down gives 3, held at 2.
      const int row = list_->currentRow() + (key == Qt::Key_Down ? 1 : -1);
      list_->setCurrentRow(std::clamp(row, 0, list_->count() - 1));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FindDialog::Search(const QString& text) {
  // Cleared before the early returns, so that old matches never stand under the hint or an error.
  list_->clear();
  const std::string wanted = text.trimmed().toStdString();
  if (wanted.empty()) {
    status_->setText("Type a label, the beginning of a UUID or a file name (* and ? match).");
    return;
  }
  std::string error;
  const auto found = catalog_.FindWithin(wanted, kMaxMatches, kNameSearch, error);
  if (!found) {
    status_->setText("The catalogue could not be searched: " + Q(error));
    return;
  }
  for (const catalog::Hit& hit : found->hits) {
    auto* item = new QListWidgetItem(Q(MatchText(hit, library_)), list_);
    if (const auto cell = MatchCell(hit, library_)) item->setData(Qt::UserRole, *cell);
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  const int count = list_->count();
  // Tested before the count: with no hits in a search cut short, "No disk matches." would claim
  // more than was searched.
  if (found->cutShort)
    status_->setText(
        (count == 0 ? QString("Nothing found yet.") : QString("%1 found so far.").arg(count)) +
        " Type more of the name to search every file.");
  else
    status_->setText(count == 0             ? QString("No disk matches.")
                     : count >= kMaxMatches ? QString("The first %1 matches.").arg(count)
                     : count == 1           ? QString("1 match.")
                                            : QString("%1 matches.").arg(count));
  // Heard by a screen reader as the list changes under the field.
  QAccessibleEvent event(status_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void FindDialog::Choose(QListWidgetItem* item) {
  const QVariant cell = item->data(Qt::UserRole);
  if (!cell.isValid()) {
    // Elsewhere: the dialog says where, and stays.
    status_->setText(item->text().section("  ", 0, 0) + ": not in this library's cells.");
    return;
  }
  // Set only here, so a cancelled dialog leaves chosenCell empty.
  chosen_ = cell.toInt();
  accept();
}

}  // namespace vintrel::mainwindow
