#include "forms/geometry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "common/screen.h"

namespace vintrel::forms {
namespace {
const QScreen* ScreenOf(const QWidget* widget) {
  if (widget && widget->screen()) return widget->screen();
  return QGuiApplication::primaryScreen();
}

// The forms' font: 8.25 points, whose letters average 6 pixels at 96 dpi (its dialog base unit,
// by which the toolkit the forms were drawn in scales a dialog).
constexpr double kFormPoints = 8.25;
constexpr double kFormAverageWidthAt96Dpi = 6.0;
}  // namespace

double FontScale(const QWidget* reference) {
  QFont font = reference ? reference->font() : QApplication::font();
  font.setPointSizeF(kFormPoints);
  static const QString letters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Both widths at the dpi Qt lays text out with, so that the ratio does not depend on it.
  const QFontMetricsF metrics(font);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
  const double average = metrics.horizontalAdvance(letters) / letters.size();
  return std::max(1.0, average / (kFormAverageWidthAt96Dpi * dpi / 96.0));
}

int TwipsToPixels(int twips, const QWidget* reference) {
  const QScreen* screen = ScreenOf(reference);
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(std::lround(twips / 15.0 * dpi / 96.0 * FontScale(reference)));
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
    // Never above or left of the screen: on a small screen (or a large scale factor) the title
    // bar and the menus stay reachable.
    const int top = std::max(0, static_cast<int>(area.height() * 0.85 * 0.5 - size.height() * 0.5));
    const int left = std::max(0, static_cast<int>(area.width() * 0.5 - size.width() * 0.5));
    window.move(area.left() + left, area.top() + top);
  }
  SetPointer(Pointer::Default);
}

}  // namespace vintrel::forms
