/*
 * Filters a menu's key presses: for a letter that two or more visible items carry, it sets the
 * highlight itself and swallows the event, and any other key is left to Qt. The letter handled
 * last is kept between presses, which tells a repeat from a fresh start, and is forgotten when the
 * menu opens.
 */
#include "mainwindow/menu_keys.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <vector>

namespace vintrel::mainwindow {

RepeatedAccessKeys::RepeatedAccessKeys(QMenu* menu) : QObject(menu), menu_(menu) {
  menu->installEventFilter(this);
  connect(menu, &QMenu::aboutToShow, this, [this] { lastKey_ = 0; });
}

bool RepeatedAccessKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != menu_ || event->type() != QEvent::KeyPress) return false;
  const auto* press = static_cast<QKeyEvent*>(event);
  if (press->text().size() != 1 ||
      (press->modifiers() & ~(Qt::AltModifier | Qt::ShiftModifier)) != Qt::NoModifier)
    return false;
  const int key = press->text().at(0).toUpper().unicode();
  int carriers = 0;
  std::vector<QAction*> enabled;
  for (QAction* action : menu_->actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    if ((QKeySequence::mnemonic(action->text())[0].toCombined() & 0xffff) != key) continue;
    ++carriers;
    if (action->isEnabled()) enabled.push_back(action);
  }
  // A key of one item only: Qt chooses it at once, as everywhere else.
  if (carriers < 2) return false;
  // With every carrier disabled the key is still swallowed, so Qt cannot highlight one of them.
  if (enabled.empty()) return true;
  std::size_t next = 0;
  if (key == lastKey_) {
    // Steps on from the highlighted item and wraps: with two enabled and the second highlighted,
    // (1 + 1) % 2 gives the first again.
    for (std::size_t i = 0; i < enabled.size(); ++i)
      if (enabled[i] == menu_->activeAction()) next = (i + 1) % enabled.size();
  }
  lastKey_ = key;
  menu_->setActiveAction(enabled[next]);
  return true;
}

}  // namespace vintrel::mainwindow
