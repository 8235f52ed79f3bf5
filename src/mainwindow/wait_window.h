#pragma once
// The wait window Form4: the logo, one line that says what the application is doing and one
// with the seconds it has been waiting.

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace vintrel::mainwindow {

class Form4 : public QWidget {
  Q_OBJECT

 public:
  // Loading the window sets its caption and centres it (which leaves the default pointer).
  explicit Form4(QWidget* parent = nullptr);

  void SetLabel(const QString& text);
  // Shows the window without making it modal and paints it at once, so that it is on the screen
  // while the caller keeps the user-interface thread busy.
  void ShowAndRepaint();

 protected:
  // The operator cannot close it; the application unloads it.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* picture_;
  QLabel* label_;
  QLabel* elapsed_;  // the whole seconds since the window was loaded ("12 s"), from the first
  QElapsedTimer loaded_;
  QTimer ticker_;
};

}  // namespace vintrel::mainwindow
