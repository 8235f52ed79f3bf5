#pragma once
// Window geometry shared by every window: twips to pixels, and CenterForm.

#include <QWidget>

namespace vintrel::forms {

// 15 twips a pixel at 96 dpi, scaled by the screen's logical dpi.
int TwipsToPixels(int twips, const QWidget* reference = nullptr);
QRect TwipsRect(int left, int top, int width, int height, const QWidget* reference = nullptr);

// Centres the window across the screen and on the upper 85 % of its height. Sets the hourglass
// and then the default pointer, so it always ends an hourglass its caller had set.
void CenterForm(QWidget& window);

}  // namespace vintrel::forms
