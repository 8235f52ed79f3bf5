#pragma once
// A small library behind the scripted pass-through for the workflow tests: storage flags that
// MOVE MEDIUM keeps up to date and READ ELEMENT STATUS reports, commands made to fail by their
// CDB, and the model of a running main window with the selection rules installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/identity.h"
#include "common/screen.h"
#include "inventory/cells.h"
#include "inventory/model.h"
#include "mainwindow/rules.h"
#include "operations/workflows.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/replies.h"
#include "support/screen_script.h"
#include "support/scripted_passthrough.h"
#include "support/scripted_windows.h"

namespace vintrel::testing {

inline constexpr const char* kAppTitle = "Quorven Vintrel for K471-B2";
inline constexpr const char* kDefaultTitle = "Quorven Vintrel for  K471-B2";

// Commands as CommandLog shows them.
inline const std::string kUnlock = "1E 00 00 00 00 00";
inline const std::string kLock = "1E 00 00 00 01 00";
inline const std::string kSelect = "15 00 00 00 12 00";
inline const std::string kEject = "05 00 00 00 00 00";
inline const std::string kLoad = "06 00 00 00 00 00";
inline std::string Move(int source, int destination) {
  return scsi::HexDump(
      scsi::MoveMediumCdb(static_cast<int16_t>(source), static_cast<int16_t>(destination)));
}
inline std::string Clean(int drive) {
  return scsi::HexDump(scsi::CleanDriveCdb(static_cast<int16_t>(drive)));
}
// One inventory read: storage, drives, accessor.
inline std::vector<std::string> Inventory() {
  return {scsi::HexDump(scsi::ReadElementStatusCdb(scsi::kElementTypeStorage)),
          scsi::HexDump(scsi::ReadElementStatusCdb(scsi::kElementTypeDataTransfer)),
          scsi::HexDump(scsi::ReadElementStatusCdb(scsi::kElementTypeTransport))};
}
inline std::vector<std::string> Cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Error texts that the failures below produce.
inline const std::string kEmptySourceText = "[EC 0x70] : [SK 0x05] : [ASC 0x3B] : [ASCQ 0x0E]";
inline const std::string kTimeoutText = "SCSI Timeout - HA : 0 ID : 5";
inline ScriptedResult EmptySource() {
  scsi::Bytes sense(18, '\0');
  sense[0] = '\x70';
  sense[2] = '\x05';
  sense[7] = '\x0A';
  sense[12] = '\x3B';
  sense[13] = '\x0E';
  return ScriptedResult::Check(sense);
}

// A cell number for Mount: a disk that the library reports with no source.
inline constexpr int kNoKnownCell = 99;

struct Box {
  std::string text;
  int style;
  std::string title;
  BoxKind kind = BoxKind::kMessage;
  bool operator==(const Box&) const = default;
};
inline void PrintTo(const Box& b, std::ostream* os) {
  *os << "{\"" << b.text << "\", " << b.style << ", \"" << b.title << "\", kind "
      << static_cast<int>(b.kind) << "}";
}

class WorkflowTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kFull = 0x09;
  static constexpr uint8_t kEmptyCell = 0x08;
  static constexpr uint8_t kNotAvailable = 0x00;

  WorkflowTest() {
    ResetLibraryIdentity();
    LibraryIdentity.hostAdapter = 0;
    LibraryIdentity.scsiId = 5;
    LibraryIdentity.driveCount = 2;
    LibraryIdentity.productIdentification = "K471-B2";
    AppTitle = kAppTitle;
    DefaultTitle = kDefaultTitle;
    // As the emulated library starts: cleaning cartridge, disks in 1 to 20, the rest empty.
    for (int cell = 0; cell < inventory::kCellCount; ++cell)
      flags[static_cast<std::size_t>(cell)] = cell <= 20 ? kFull : kEmptyCell;
    aspi.responder = [this](const ScriptedCall& call) { return Respond(call); };
    mainwindow::InstallSelectionRules(model, driveCount);
    BuildList();
    for (int n = 1; n <= 2; ++n) {
      model.Drive(n).tag = inventory::kTagEmpty;
      model.Drive(n).picture = inventory::DRV_EMPTY_UP;
      model.Drive(n).caption = "EMPTY";
    }
    model.List1.SetListIndex(1);
    aspi.calls.clear();
    screen.pointerChanges.clear();
  }
  ~WorkflowTest() override { ResetLibraryIdentity(); }

  void SetDriveCount(int16_t count) {
    driveCount = count;
    LibraryIdentity.driveCount = count;
  }

  // The list as the application holds it, from the library's flags, without commands.
  void BuildList() {
    model.List1.Clear();
    for (int cell = 0; cell < inventory::kCellCount; ++cell) {
      const auto row = inventory::CellRowFor(cell, flags[static_cast<std::size_t>(cell)]);
      model.List1.AddItem(row.text);
      model.List1.SetItemData(cell, row.itemData);
    }
  }

  // The disk of `cell` sits in drive n, as a drop would have left it; with kNoKnownCell a disk
  // that the library reports with no source, as the inventory read leaves it.
  void Mount(int drive, int cell) {
    drive_[static_cast<std::size_t>(drive)] = cell;
    auto& panel = model.Drive(drive);
    if (cell == kNoKnownCell) {
      panel = {" 0", inventory::DRV_FULL_UP, "CELL : ????"};
      return;
    }
    flags[static_cast<std::size_t>(cell)] = kEmptyCell;
    panel.tag = " " + std::to_string(cell + 3);
    panel.picture = inventory::DRV_FULL_UP;
    panel.caption = "CELL : " + model.List1.Text(cell).substr(0, 4);
    model.List1.SetItemData(cell, 0);
    model.List1.SetLabel(cell, "DRV" + std::to_string(drive));
  }

  // The next command with this CDB (every one with `every`) fails with `result`.
  void FailOn(const std::string& cdb, ScriptedResult result = EmptySource(), bool every = false) {
    failures.push_back({cdb, std::move(result), every, false});
  }
  // The next command with this CDB is carried out, then answers a time-out (a lost reply).
  void LoseReplyOf(const std::string& cdb) {
    failures.push_back({cdb, ScriptedResult::Timeout(), false, true});
  }

  std::vector<Box> Boxes() const {
    std::vector<Box> out;
    for (const auto& b : screen.boxes) out.push_back({b.text, b.style, b.title, b.kind});
    return out;
  }

  struct PanelState {
    std::string tag, picture, caption;
    bool operator==(const PanelState&) const = default;
  };
  PanelState Panel(int n) const {
    const auto& p = model.Drive(n);
    return {p.tag, p.picture, p.caption};
  }
  std::vector<std::pair<std::string, int32_t>> Rows() const {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int r = 0; r < model.List1.ListCount(); ++r)
      out.emplace_back(model.List1.Text(r), model.List1.ItemData(r));
    return out;
  }

  std::array<uint8_t, inventory::kCellCount> flags{};
  // How many cells, from cell 0, the storage report holds; the others it leaves out.
  int reportedCells = inventory::kCellCount;
  std::array<int, 3> drive_{-1, -1, -1};  // cell whose disk is in the drive, -1 none
  struct Failure {
    std::string cdb;
    ScriptedResult result;
    bool every;
    bool acted;  // the command is carried out before it answers
  };
  std::vector<Failure> failures;
  // The pointer and the windows' state while each command (not TEST UNIT READY) ran.
  std::vector<Pointer> pointerAtCommand;

  int16_t driveCount = 2;
  ScriptedPassThrough aspi;
  ScreenScript screen;
  ScriptedWindows windows;
  inventory::MainModel model;
  operations::AppContext ctx{aspi, model, windows};

 private:
  ScriptedResult Respond(const ScriptedCall& call) {
    if (call.opcode() == scsi::opcode::kTestUnitReady) return ScriptedResult::Ok();
    pointerAtCommand.push_back(CurrentPointer());
    const std::string hex = call.cdbHex();
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->cdb != hex) continue;
      ScriptedResult result = it->result;
      const bool acted = it->acted;
      if (!it->every) failures.erase(it);
      if (acted) Carry(call);
      return result;
    }
    return Carry(call);
  }

  // What the library does with the command, and its reply.
  ScriptedResult Carry(const ScriptedCall& call) {
    const auto* cdb = reinterpret_cast<const uint8_t*>(call.cdb.data());
    if (call.opcode() == scsi::opcode::kReadElementStatus && cdb[1] == scsi::kElementTypeStorage) {
      scsi::Bytes data(255, '\0');
      for (int cell = 0; cell < inventory::kCellCount; ++cell)
        data[scsi::element_status::StorageFlags(cell)] =
            static_cast<char>(flags[static_cast<std::size_t>(cell)]);
      if (reportedCells < inventory::kCellCount) {
        namespace es = scsi::element_status;
        const auto bytes = static_cast<uint32_t>(es::kStorageDescriptorLength) *
                           static_cast<uint32_t>(reportedCells);
        scsi::PutWord24(data, es::kReportByteCount, 8 + bytes);
        scsi::PutWord16(data, es::kPageDescriptorLength, es::kStorageDescriptorLength);
        scsi::PutWord24(data, es::kPageByteCount, bytes);
      }
      return ScriptedResult::Ok(data);
    }
    if (call.opcode() == scsi::opcode::kReadElementStatus &&
        cdb[1] == scsi::kElementTypeDataTransfer) {
      scsi::Bytes data(255, '\0');
      for (int n = 1; n <= driveCount; ++n) {
        const std::size_t d = scsi::element_status::DriveDescriptor(n);
        const int cell = drive_[static_cast<std::size_t>(n)];
        scsi::PutByte(data, d + scsi::element_status::kFlags, cell >= 0 ? kFull : kEmptyCell);
        if (cell >= 0 && cell != kNoKnownCell)
          scsi::PutWord16(data, d + scsi::element_status::kSourceAddress,
                          static_cast<uint16_t>(cell + inventory::ELEMENT_OFFSET));
      }
      return ScriptedResult::Ok(data);
    }
    if (call.opcode() == scsi::opcode::kMoveMedium) {
      const int source = cdb[5], destination = cdb[7];
      auto cellOf = [](int element) { return element - inventory::ELEMENT_OFFSET; };
      if (source >= 3) flags[static_cast<std::size_t>(cellOf(source))] = kEmptyCell;
      if (destination >= 3) flags[static_cast<std::size_t>(cellOf(destination))] = kFull;
      if (source <= 2) drive_[static_cast<std::size_t>(source)] = -1;
      if (destination <= 2) drive_[static_cast<std::size_t>(destination)] = cellOf(source);
    }
    return ScriptedResult::Ok();
  }
};

}  // namespace vintrel::testing
