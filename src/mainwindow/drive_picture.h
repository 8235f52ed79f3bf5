#pragma once
// picDrive(n): the drive's picture, a drop target for rows of the cell list. It takes the focus
// by the keyboard and then shows a focus frame around itself.

#include <QLabel>

class QFocusFrame;

namespace vintrel::mainwindow {

class DrivePicture : public QLabel {
  Q_OBJECT

 public:
  DrivePicture(int drive, QWidget* parent);
  int drive() const { return drive_; }

 signals:
  void dragOver(int state);  // 0 entering, 1 leaving, 2 moving over
  void dropped();
  void mouseDown(int button, const QPoint& globalPos);
  // The Menu key or Shift+F10 while the picture has the focus; the point is on the picture.
  void popupKey(const QPoint& globalPos);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int drive_;
  QFocusFrame* focusFrame_ = nullptr;
};

}  // namespace vintrel::mainwindow
