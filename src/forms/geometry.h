#pragma once
// Window geometry shared by every window: twips to pixels, and CenterForm.

#include <QWidget>

namespace vintrel::forms {

// 15 twips a pixel at 96 dpi, scaled by the screen's logical dpi and by FontScale, so that a
// window drawn for a narrower font than this system's holds its texts whole.
int TwipsToPixels(int twips, const QWidget* reference = nullptr);
// How much wider the reference's font family is than the one the windows were drawn with, at the
// forms' 8 points: the ratio of the average widths of the letters A-Z and a-z, at least 1.
double FontScale(const QWidget* reference = nullptr);
QRect TwipsRect(int left, int top, int width, int height, const QWidget* reference = nullptr);

// Centres the window across the screen and on the upper 85 % of its height, never beyond the
// screen's top or left edge. Sets the hourglass
// and then the default pointer, so it always ends an hourglass its caller had set.
void CenterForm(QWidget& window);

}  // namespace vintrel::forms
