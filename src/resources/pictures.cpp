#include "resources/pictures.h"

#include <QGuiApplication>
#include <QString>

// Resources of a static library are registered by hand; outside any namespace, as Qt asks.
static void RegisterArtwork() {
  static const bool done = [] {
    Q_INIT_RESOURCE(vintrel);
    return true;
  }();
  (void)done;
}

namespace vintrel::resources {
namespace {
QString File(const QString& path, bool twice) {
  QString file = ":/vintrel/" + path;
  if (twice) file.insert(file.lastIndexOf('.'), "@2x");
  return file;
}

QPixmap LoadAt(const QString& path, bool twice) {
  RegisterArtwork();
  QPixmap pixmap(File(path, twice));
  if (twice) pixmap.setDevicePixelRatio(2.0);
  return pixmap;
}

// As Qt picks a file for an icon: the @2x drawing once any screen has a scale factor above 1.
QPixmap Load(const QString& path) {
  const bool twice = qGuiApp && qGuiApp->devicePixelRatio() > 1.0;
  return LoadAt(path, twice);
}
}  // namespace

QPixmap LoadResPicture(const std::string& name) {
  if (name != "DRV_EMPTY_UP" && name != "DRV_FULL_UP") return {};
  return Load(QString::fromStdString(name) + ".png");
}

QPixmap ToolbarImage(const std::string& key) {
  for (const char* known : kToolbarImageKeys)
    if (key == known) return Load("toolbar/" + QString::fromStdString(key) + ".png");
  return {};
}

QIcon ToolbarIcon(const std::string& key) {
  QIcon icon;
  if (ToolbarImage(key).isNull()) return icon;
  const QString path = "toolbar/" + QString::fromStdString(key) + ".png";
  for (const bool twice : {false, true}) icon.addPixmap(LoadAt(path, twice));
  return icon;
}

QIcon WindowIcon() {
  QIcon icon;
  for (const int size : kIconSizes) icon.addPixmap(LoadAt(QString("icon%1.png").arg(size), false));
  return icon;
}

QPixmap WaitWindowLogo() {
  return Load("logo.png");
}

QPixmap DragIcon() {
  return Load("drag.png");
}

}  // namespace vintrel::resources
