#pragma once
// picDrive(n): the drive's picture, a drop target for rows of the cell list.

#include <QLabel>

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

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int drive_;
};

}  // namespace vintrel::mainwindow
