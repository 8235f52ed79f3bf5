#pragma once
// How a front end numbers the cells and drives it names: by the program's own numbers (cells
// 0000 to 0035, drives 1 and 2, as the window shows them) or by mtx's (storage elements 1 to 36
// in address order, drives from 0), which vintrelctl speaks on request. The workflows compose
// every sentence that names a cell or a drive through the numbering of their front end; the
// model itself always counts in the program's own numbers.

#include <string>

namespace vintrel::inventory {

struct Numbering {
  bool mtx = false;

  // From a number written in this numbering to the program's cell or drive, and back.
  int CellOf(int number) const { return mtx ? number - 1 : number; }
  int DriveOf(int number) const { return mtx ? number + 1 : number; }
  int CellNumber(int cell) const { return mtx ? cell + 1 : cell; }
  int DriveNumber(int drive) const { return mtx ? drive - 1 : drive; }

  // The cell alone, at the head of a line: "0005", or "6".
  std::string Label(int cell) const;
  // The cell with the word the sentence calls it by: "cell 0005", "slot 0005", or whatever the
  // word, "storage element 6".
  std::string Cell(int cell, const std::string& word = "cell") const;
  // "drive 1" ("Drive 1" for the word "Drive"), or "drive 0".
  std::string Drive(int drive, const std::string& word = "drive") const;
  // The drive's number alone: "1", or "0".
  std::string DriveText(int drive) const { return std::to_string(DriveNumber(drive)); }
  // "disk 0005", as the window names a disk by its home, or "the disk of storage element 6".
  std::string Disk(int cell) const;
  // The cells a disk may be imported to: "cell from 0001 to 0034", or "storage element from 2
  // to 35".
  std::string DiskCells() const;
};

}  // namespace vintrel::inventory
