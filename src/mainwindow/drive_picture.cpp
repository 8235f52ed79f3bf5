/*
 * Turns drags, mouse presses and menu keys on a drive's picture into signals and draws its
 * keyboard focus. It decides nothing about disks: a receiver of the signals must do that. Drags
 * count only if they carry the application's own format, which is checked at each step.
 */
#include "mainwindow/drive_picture.h"

#include <QDragEnterEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "mainwindow/list_drag.h"

namespace vintrel::mainwindow {

DrivePicture::DrivePicture(int drive, QWidget* parent) : QLabel(parent), drive_(drive) {
  // Without this Qt delivers no drag or drop events to the widget.
  setAcceptDrops(true);
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(false);
  setFrameShape(QFrame::NoFrame);
  setLineWidth(1);
  // Tab reaches it; a click does not take the focus, so the mouse works as before.
  setFocusPolicy(Qt::TabFocus);
}

void DrivePicture::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasFormat(kDragMimeType)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The argument tells the stage of the drag: 0 on entering, 2 while moving over the picture, 1 on
  // leaving.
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
  // No leave event follows a drop, so a receiver that marks the hovering must also clear it on
  // this signal.
  emit dropped();
}

void DrivePicture::mousePressEvent(QMouseEvent* event) {
  // Uses the button that caused this press, not all those held: 1 for left, 2 for right, 4 for
  // middle.
  emit mouseDown(ButtonMask(event->button()), event->globalPosition().toPoint());
  event->accept();
}

void DrivePicture::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu;
  // Shift must be the only modifier apart from the keypad flag, so Ctrl+Shift+F10 goes on to
  // QLabel.
  const bool shiftF10 = event->key() == Qt::Key_F10 &&
                        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
  if (!menuKey && !shiftF10) {
    QLabel::keyPressEvent(event);
    return;
  }
  event->accept();
  // A key has no pointer position, so the centre stands in: (50, 30) in a picture of 100 by 60,
  // converted to screen coordinates.
  emit popupKey(mapToGlobal(QPoint(width() / 2, height() / 2)));
}

void DrivePicture::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  // Drawn outside the picture, so that it never hides the drag border or the drive front.
  if (!focusFrame_) {
    // Made at the first focus and then reused; the parent widget owns it.
    focusFrame_ = new QFocusFrame(parentWidget());
    focusFrame_->setObjectName(objectName() + "-focus");
  }
  focusFrame_->setWidget(this);
}

void DrivePicture::focusOutEvent(QFocusEvent* event) {
  QLabel::focusOutEvent(event);
  // A focus frame with no widget hides itself.
  if (focusFrame_) focusFrame_->setWidget(nullptr);
}

}  // namespace vintrel::mainwindow
