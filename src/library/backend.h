#pragma once
// How a program reaches the library: the pass-through backend chosen from the options. Every
// program opens the library through here, so what must hold for every program that reaches one
// library (a lock shared between them) belongs beside the factory, not in a front end.

#include <functional>
#include <string>

#include "library/options.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::library {

// An empty factory, with `error` set, when the backend cannot be made (a bad profile, an
// unwritable trace file).
scsi::PassThroughFactory MakePassThroughFactory(const Options& options, std::string& error);

// How the options reach the bus, for the diagnostic report: nothing secret in it.
std::string BackendDescription(const Options& options);

struct Backend {
  scsi::PassThroughFactory factory;
  // Which block device each drive is: sysfs on the SCSI-generic backend, the profile on the
  // emulated library; none elsewhere.
  volumes::DriveDevices driveDevices;
  // With no factory: the backend failed (exit 1: a state that cannot be written) rather than
  // being refused (exit 2: a bad option, profile or file).
  bool failed = false;
  // "" while the emulated library's state file holds its state after the last command (or there
  // is none); otherwise why the last write failed.
  std::function<std::string()> unsavedState = [] { return std::string(); };
};
// The factory as MakePassThroughFactory makes it, and the drives' block devices.
Backend MakeBackend(const Options& options, std::string& error);

}  // namespace vintrel::library
