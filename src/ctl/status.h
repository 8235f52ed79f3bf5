#pragma once
// What `vintrelctl status` reads of the library and its three layouts: the plain lines, the JSON
// object and the lines of mtx's `status`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/identity.h"
#include "ctl/command_line.h"
#include "inventory/model.h"
#include "scsi/passthrough.h"

namespace vintrel::ctl {

struct DriveStatus {
  bool full = false;
  bool accessible = false;
  // The cell the disk came from; none when the library does not know it or names no cell.
  std::optional<int> sourceCell;
};

struct LibraryStatus {
  LibraryIdentityRecord identity;
  std::array<uint8_t, inventory::kCellCount> cellFlags{};  // each cell's element status flags
  // Whether the library's report held the cell at all: one it left out is neither full nor
  // empty, and never a place to move a disk to.
  std::array<bool, inventory::kCellCount> cellReported{};
  std::array<DriveStatus, inventory::kMaxDrives> drives{};  // [0] drive 1
  int DriveCount() const { return inventory::PanelCount(identity.driveCount); }
  bool CellReported(int cell) const;
  bool CellFull(int cell) const;
  bool CellAccessible(int cell) const;  // false for a cell not reported
  // The drive (1 or 2) that holds the disk of this cell, or 0.
  int DriveHolding(int cell) const;
};

// Reads the storage and drive element status of the library of LibraryIdentity; false with
// `errorText` set (after the window's own sentence) when a read fails.
bool ReadLibraryStatus(scsi::PassThrough& aspi, LibraryStatus& status, std::string& errorText);
// The drives' part of a READ ELEMENT STATUS reply for element type 4.
std::array<DriveStatus, inventory::kMaxDrives> DrivesOf(const scsi::Bytes& driveStatus);

// The window's rows and the drives; with mtx's numbering each row is named by its storage
// element ("Storage element 6 : MO Disk") and a disk in a drive by its drive ("in drive 0").
std::string PlainStatus(const LibraryStatus& status, const Numbering& numbering = {});
std::string JsonStatus(const LibraryStatus& status);
// The lines mtx's `status` prints for this library, which reports the import/export slot as a
// storage element: drives from 0, storage elements from 1 in address order (cell n is storage
// element n + 1, the slot 36), no import/export element. A drive whose disk's source is not
// valid names the element mtx names for it: the next empty storage element, in drive order. A
// cell the library did not report has no line, as it has none in mtx's.
std::string MtxStatus(const LibraryStatus& status);

}  // namespace vintrel::ctl
