#include "mainwindow/drive_picture.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "mainwindow/list_drag.h"

namespace vintrel::mainwindow {

DrivePicture::DrivePicture(int drive, QWidget* parent) : QLabel(parent), drive_(drive) {
  setAcceptDrops(true);
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(false);
  setFrameShape(QFrame::NoFrame);
  setLineWidth(1);
}

void DrivePicture::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasFormat(kDragMimeType)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit dragOver(0);
}

void DrivePicture::dragMoveEvent(QDragMoveEvent* event) {
  if (!event->mimeData()->hasFormat(kDragMimeType)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit dragOver(2);
}

void DrivePicture::dragLeaveEvent(QDragLeaveEvent* event) {
  event->accept();
  emit dragOver(1);
}

void DrivePicture::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasFormat(kDragMimeType)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit dropped();
}

void DrivePicture::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(ButtonMask(event->button()), event->globalPosition().toPoint());
  event->accept();
}

}  // namespace vintrel::mainwindow
