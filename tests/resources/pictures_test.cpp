// The artwork on a screen with a scale factor of 2: every picture comes from its twice-size
// drawing and keeps its size in device-independent pixels.
#include "resources/pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

namespace vintrel::resources {
namespace {

bool Crisp(const QImage& image);

class ScaledArtwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_SCALE_FACTOR", "2");
    static int argc = 1;
    static char name[] = "pictures_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

TEST_F(ScaledArtwork, PicturesComeFromTheirTwiceSizeDrawing) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  struct Case {
    const char* what;
    QPixmap pixmap;
    QSize size;
  };
  std::vector<Case> cases = {
      {"DRV_EMPTY_UP", LoadResPicture("DRV_EMPTY_UP"), {119, 32}},
      {"DRV_FULL_UP", LoadResPicture("DRV_FULL_UP"), {119, 32}},
      {"logo", WaitWindowLogo(), {161, 43}},
      {"drag", DragIcon(), {32, 32}},
  };
  for (const char* key : kToolbarImageKeys) cases.push_back({key, ToolbarImage(key), {16, 16}});
  for (const Case& c : cases) {
    EXPECT_EQ(c.pixmap.devicePixelRatio(), 2.0) << c.what;
    EXPECT_EQ(c.pixmap.deviceIndependentSize().toSize(), c.size) << c.what;
    EXPECT_EQ(c.pixmap.size(), c.size * 2) << c.what;
    EXPECT_TRUE(Crisp(c.pixmap.toImage())) << c.what;
  }
}

// Drawn from 16 colours, each pixel opaque or clear: a picture scaled up by Qt (blurred) has
// colours and edges in between.
bool Crisp(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      if (qAlpha(p) != 255) return false;
      for (const int c : {qRed(p), qGreen(p), qBlue(p)})
        if (c != 0 && c != 128 && c != 192 && c != 255) return false;
    }
  }
  return true;
}

TEST_F(ScaledArtwork, ToolbarIconsAreTheirTwiceSizeDrawingUnblurred) {
  for (const char* key : kToolbarImageKeys) {
    const QIcon icon = ToolbarIcon(key);
    const QImage twice = icon.pixmap(QSize(16, 16), 2.0).toImage();
    EXPECT_EQ(twice.size(), QSize(32, 32)) << key;
    EXPECT_TRUE(Crisp(twice)) << key;
    EXPECT_EQ(twice.convertToFormat(QImage::Format_ARGB32),
              ToolbarImage(key).toImage().convertToFormat(QImage::Format_ARGB32))
        << key;
    EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.0).size(), QSize(16, 16)) << key;
  }
  EXPECT_TRUE(ToolbarIcon("nothing").isNull());
  // The yardstick: the same picture scaled up by Qt is not crisp.
  EXPECT_FALSE(Crisp(ToolbarImage("info").toImage().scaled(40, 40, Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation)));
}

TEST_F(ScaledArtwork, WindowIconAtEveryThemeSize) {
  const QIcon icon = WindowIcon();
  for (const int size : kIconSizes)
    EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size)) << size;
}

}  // namespace
}  // namespace vintrel::resources
