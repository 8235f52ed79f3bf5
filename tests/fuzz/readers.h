#pragma once
// What the reply fuzz target runs: start-up (the bus scan, the identity, the inventory, the drive
// states) and every page of the hardware information.

#include <string>

#include "common/identity.h"
#include "common/windows.h"
#include "hwinfo/pages.h"
#include "inventory/model.h"
#include "mainwindow/startup.h"
#include "scsi/command.h"

namespace vintrel::fuzz {

class NoWindows : public WindowServices, public mainwindow::StartupWindow {
 public:
  void ShowWaitWindow(const std::string&) override {}
  void CloseWaitWindow() override {}
  void SetMainWindowEnabled(bool) override {}
  void ShowHardwareInformation() override {}
  void EndApplication() override {}
  void BuildToolbar() override {}
  void CenterMainWindow() override {}
};

inline void RunReaders(scsi::PassThrough& library) {
  ResetLibraryIdentity();
  NoWindows windows;
  inventory::MainModel model;
  mainwindow::LoadMainWindow(library, model, windows, windows);
  const LibraryIdentityRecord identity = LibraryIdentity;
  hwinfo::AccessorPage(library, identity);
  hwinfo::DrivePage(library, identity, 1);
  hwinfo::DrivePage(library, identity, 2);
  hwinfo::BusPage(library, identity, ",");
  scsi::FormatSense(library.SenseBuffer());
}

}  // namespace vintrel::fuzz
