#include "mainwindow/cell_list_view.h"

#include <QMouseEvent>
#include <QPainter>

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

void CellListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex pressed = indexAt(event->position().toPoint());
  pressedRow_ = pressed.isValid() ? pressed.row() : -1;
  QListWidget::mousePressEvent(event);
}

void CellListView::mouseMoveEvent(QMouseEvent* event) {
  bool dragStarted = false;
  emit mouseMoved(ButtonMask(event->buttons()), pressedRow_, dragStarted);
  if (dragStarted) {
    // The drag has ended and took the button release with it.
    setState(QAbstractItemView::NoState);
    pressedRow_ = -1;
    event->accept();
    return;
  }
  // With a button held the view would move the selection to the row under the pointer, or clear
  // it above the rows; the selected row stays the one the button went down on.
  if (event->buttons() != Qt::NoButton) {
    event->accept();
    return;
  }
  QListWidget::mouseMoveEvent(event);
}

void CellListView::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  if (event->buttons() == Qt::NoButton) pressedRow_ = -1;
}

QItemSelectionModel::SelectionFlags CellListView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
  // Letting the button go selects nothing: only the press (and the keys) choose the row.
  if (event && event->type() == QEvent::MouseButtonRelease) return QItemSelectionModel::NoUpdate;
  QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
  if (index.isValid() && (flags & QItemSelectionModel::Deselect))
    return QItemSelectionModel::ClearAndSelect;
  return flags;
}

void CellListView::SetEmptyText(const QString& text) {
  if (text == emptyText_) return;
  emptyText_ = text;
  // Found by its name all the same: the description begins with it.
  setAccessibleDescription(text.isEmpty() ? objectName()
                                          : objectName() + ": " + QString(text).replace('\n', ' '));
  viewport()->update();
}

void CellListView::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (count() != 0 || emptyText_.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                   emptyText_);
}

}  // namespace vintrel::mainwindow
