#pragma once
// List1, the cell list. A drag starts only where the window says so, never on the list's own.

#include <QListWidget>

namespace vintrel::mainwindow {

class CellListView : public QListWidget {
  Q_OBJECT

 public:
  explicit CellListView(QWidget* parent);

 signals:
  // A mouse move with the button mask. A receiver that starts a drag runs it to its end and sets
  // dragStarted; so the connection must be a direct one.
  void mouseMoved(int buttons, bool& dragStarted);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  // The operator cannot take the selection away, only move it.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
};

}  // namespace vintrel::mainwindow
