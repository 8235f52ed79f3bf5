// Window placement.
#include "forms/geometry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

namespace vintrel::forms {
namespace {

// Checks CenterForm against positions computed from the primary screen's size, creating a
// QApplication first because widgets cannot exist without one.
void App() {
  // QApplication keeps argc by reference and reads argv later, so both need static storage to
  // outlive this call.
  static int argc = 1;
  static char name[] = "geometry_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

TEST(CenterForm, CentresOnTheUpperPartAndStaysOnTheScreen) {
  App();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    QSize size;
    QPoint expected;
  };
  // On a 1920 by 1080 screen the first case expects x = 960 - 100 = 860 and y = 459 - 50 = 409.
  const Case cases[] = {
      {{200, 100},
       {static_cast<int>(screen.width() * 0.5 - 100),
        static_cast<int>(screen.height() * 0.85 * 0.5 - 50)}},
      // Taller and wider than the screen allows: the title bar stays on it.
      {{screen.width() + 40, screen.height()}, {0, 0}},
  };
  for (const Case& c : cases) {
    QWidget window;
    window.setFixedSize(c.size);
    CenterForm(window);
    EXPECT_EQ(window.pos(), screen.topLeft() + c.expected) << c.size.width();
  }
}

}  // namespace
}  // namespace vintrel::forms
