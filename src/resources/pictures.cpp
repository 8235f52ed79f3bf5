#include "resources/pictures.h"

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
QPixmap Load(const QString& path) {
  RegisterArtwork();
  return QPixmap(":/vintrel/" + path);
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

QIcon WindowIcon() {
  QIcon icon;
  icon.addPixmap(Load("icon16.png"));
  icon.addPixmap(Load("icon32.png"));
  return icon;
}

QPixmap WaitWindowLogo() {
  return Load("logo.png");
}

QPixmap DragIcon() {
  return Load("drag.png");
}

}  // namespace vintrel::resources
