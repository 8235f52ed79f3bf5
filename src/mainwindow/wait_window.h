#pragma once
// The wait window Form4: the logo, one line that says what the application is doing and one
// with the seconds it has been waiting; at start-up also Cancel, which gives the start-up up.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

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

  // Adds Cancel below the seconds (the window grows by its row): the button, Escape or a close
  // request calls `cancel` once, and the button is disabled from then on. Its input is taken also
  // while a command is on the bus.
  void OfferCancel(std::function<void()> cancel);

 protected:
  // The operator cannot close it (a close request where Cancel is offered is Cancel); the
  // application unloads it.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* picture_;
  QLabel* label_;
  QLabel* elapsed_;  // the whole seconds since the window was loaded ("12 s"), from the first
  QPushButton* cancelButton_ = nullptr;  // only where Cancel is offered
  std::function<void()> cancel_;
  QElapsedTimer loaded_;
  QTimer ticker_;

  void Cancel();
};

}  // namespace vintrel::mainwindow
