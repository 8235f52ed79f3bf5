#pragma once
// Chooses the pass-through backend from the options.

#include <string>

#include "app/options.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::app {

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
};
// The factory as MakePassThroughFactory makes it, and the drives' block devices.
Backend MakeBackend(const Options& options, std::string& error);

}  // namespace vintrel::app
