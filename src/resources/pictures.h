#pragma once
// The project's artwork, loaded through Qt's resource system. Where a screen has a scale factor
// above 1, each picture comes from its drawing at twice the size (device pixel ratio 2, the same
// size in device-independent pixels), so that nothing is scaled up.

#include <QIcon>
#include <QPixmap>
#include <array>
#include <string>

namespace vintrel::resources {

// A bitmap by resource name: "DRV_EMPTY_UP" or "DRV_FULL_UP" (119 x 32). A null pixmap for any
// other name.
QPixmap LoadResPicture(const std::string& name);
// A 16 x 16 toolbar image by key: "import", "export", "eject1", "eject2", "clean1", "clean2",
// "info".
QPixmap ToolbarImage(const std::string& key);
// The keys of the toolbar images, in the order of the image list.
inline constexpr std::array<const char*, 7> kToolbarImageKeys{
    "import", "export", "eject1", "eject2", "clean1", "clean2", "info"};

// The toolbar image as an icon holding both drawings, for Qt to pick by the screen.
QIcon ToolbarIcon(const std::string& key);

// The sizes the program's icon is drawn at.
inline constexpr std::array<int, 6> kIconSizes{16, 32, 48, 64, 128, 256};
QIcon WindowIcon();
QPixmap WaitWindowLogo();  // 161 x 43
QPixmap DragIcon();        // 32 x 32

}  // namespace vintrel::resources
