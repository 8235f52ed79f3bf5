#pragma once
// List1, the cell list. A drag starts only where the window says so, never on the list's own, and
// moving with a button held never moves the selection.

#include <QListWidget>

namespace vintrel::mainwindow {

class CellListView : public QListWidget {
  Q_OBJECT

 public:
  explicit CellListView(QWidget* parent);
  // Shown in the list's place while it has no rows; empty for none.
  void SetEmptyText(const QString& text);
  QString emptyText() const { return emptyText_; }

 signals:
  // A mouse move with the button mask and the row the button went down on (-1: none, or beside
  // the rows). A receiver that starts a drag runs it to its end and sets dragStarted; so the
  // connection must be a direct one.
  void mouseMoved(int buttons, int pressedRow, bool& dragStarted);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The operator cannot take the selection away, only move it, and only by a press or a key.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  int pressedRow_ = -1;
  QString emptyText_;
};

}  // namespace vintrel::mainwindow
