#include "forms/geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "common/screen.h"

namespace vintrel::forms {
namespace {
const QScreen* ScreenOf(const QWidget* widget) {
  if (widget && widget->screen()) return widget->screen();
  return QGuiApplication::primaryScreen();
}
}  // namespace

int TwipsToPixels(int twips, const QWidget* reference) {
  const QScreen* screen = ScreenOf(reference);
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(std::lround(twips / 15.0 * dpi / 96.0));
}

QRect TwipsRect(int left, int top, int width, int height, const QWidget* reference) {
  return QRect(TwipsToPixels(left, reference), TwipsToPixels(top, reference),
               TwipsToPixels(width, reference), TwipsToPixels(height, reference));
}

void CenterForm(QWidget& window) {
  SetPointer(Pointer::Hourglass);
  if (const QScreen* screen = ScreenOf(&window)) {
    const QRect area = screen->geometry();
    const QSize size = window.frameGeometry().size();
    const int top = static_cast<int>(area.height() * 0.85 * 0.5 - size.height() * 0.5);
    const int left = static_cast<int>(area.width() * 0.5 - size.width() * 0.5);
    window.move(area.left() + left, area.top() + top);
  }
  SetPointer(Pointer::Default);
}

}  // namespace vintrel::forms
