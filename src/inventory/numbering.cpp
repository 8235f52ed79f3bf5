/*
 * Turns the program's own cell and drive numbers into the wording of a sentence, with `mtx`
 * choosing between padded cell numbers and mtx's shifted, unpadded ones.
 */
#include "inventory/numbering.h"

#include "inventory/model.h"

namespace vintrel::inventory {

std::string Numbering::Label(int cell) const {
  return mtx ? std::to_string(CellNumber(cell)) : CellLabel(cell);
}

// `word` counts only in the program's own numbering: cell 5 with "slot" gives "slot 0005", but
// "storage element 6" for mtx.
std::string Numbering::Cell(int cell, const std::string& word) const {
  return (mtx ? std::string("storage element") : word) + " " + Label(cell);
}

std::string Numbering::Drive(int drive, const std::string& word) const {
  return word + " " + DriveText(drive);
}

std::string Numbering::Disk(int cell) const {
  return mtx ? "the disk of " + Cell(cell) : "disk " + Label(cell);
}

std::string Numbering::DiskCells() const {
  return std::string(mtx ? "storage element from " : "cell from ") + Label(kFirstDiskCell) +
         " to " + Label(kLastDiskCell);
}

}  // namespace vintrel::inventory
