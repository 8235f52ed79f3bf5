#pragma once
// A menu whose items share access keys (the Drive menu: "&Load into Drive 1" and "... 2"). A
// menu opened from the keyboard starts on its first item, and Qt moves a repeated access key to
// the next match after the current item: Alt+R, L, Return then loads into drive 2, and a
// disabled twin can take the highlight from the enabled one. Here a key goes to the first enabled
// item that carries it, and the same key pressed again to the next one; Return chooses.

#include <QObject>

class QMenu;

namespace vintrel::mainwindow {

class RepeatedAccessKeys : public QObject {
 public:
  explicit RepeatedAccessKeys(QMenu* menu);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMenu* menu_;
  int lastKey_ = 0;  // the access key pressed last since the menu opened
};

}  // namespace vintrel::mainwindow
