#include "mainwindow/cell_list_view.h"

#include <QMouseEvent>

#include "mainwindow/list_drag.h"

namespace vintrel::mainwindow {

int ButtonMask(Qt::MouseButtons buttons) {
  int mask = 0;
  if (buttons & Qt::LeftButton) mask |= 1;
  if (buttons & Qt::RightButton) mask |= 2;
  if (buttons & Qt::MiddleButton) mask |= 4;
  return mask;
}

CellListView::CellListView(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(false);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setUniformItemSizes(true);
}

void CellListView::mouseMoveEvent(QMouseEvent* event) {
  bool dragStarted = false;
  emit mouseMoved(ButtonMask(event->buttons()), dragStarted);
  if (dragStarted) {
    // The drag has ended and took the button release with it.
    setState(QAbstractItemView::NoState);
    event->accept();
    return;
  }
  QListWidget::mouseMoveEvent(event);
}

QItemSelectionModel::SelectionFlags CellListView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
  QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
  if (index.isValid() && (flags & QItemSelectionModel::Deselect))
    return QItemSelectionModel::ClearAndSelect;
  return flags;
}

}  // namespace vintrel::mainwindow
