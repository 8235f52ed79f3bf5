#pragma once
// The wait window Form4: the logo and one line that says what the application is doing.

#include <QLabel>
#include <QWidget>

namespace vintrel::mainwindow {

class Form4 : public QWidget {
  Q_OBJECT

 public:
  // Loading the window sets its caption and centres it (which leaves the default pointer).
  explicit Form4(QWidget* parent = nullptr);

  void SetLabel(const QString& text);
  QString Label() const;
  // Shows the window without making it modal and paints it at once, so that it is on the screen
  // while the caller keeps the user-interface thread busy.
  void ShowAndRepaint();

 protected:
  // The operator cannot close it; the application unloads it.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* picture_;
  QLabel* label_;
};

}  // namespace vintrel::mainwindow
