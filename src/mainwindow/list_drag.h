#pragma once
// What the cell list and the drive pictures agree on: the drag's format and the mouse buttons.

#include <Qt>

namespace vintrel::mainwindow {

// The MIME type of a drag from the cell list. It carries no data: the drop takes the disk from
// the list's selected row.
inline constexpr const char* kDragMimeType = "application/x-vintrel-cell";

// Mouse buttons as a bit mask: 1 left, 2 right, 4 middle.
int ButtonMask(Qt::MouseButtons buttons);

}  // namespace vintrel::mainwindow
