#pragma once
// The commands of vintrelctl on the core: the start-up's search, the command routines, the
// inventory and the window's workflows, with the console in place of the windows.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "ctl/command_line.h"
#include "ctl/console.h"
#include "lock/library_lock.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::ctl {

// Runs one parsed command (not --help or --version); answers the exit code. Output goes to the
// console's streams. Installs the termination signal handling when `handleSignals` is set. A disk
// leaves a drive only when the drive's volume, read from `system`, is not mounted, or after
// --unmount has unmounted it. Disks are recorded in `catalog` where there is one.
// The library's lock for the identified library (LibraryIdentity): null with `error` empty when
// none is needed, null with `error` set when none can be had.
using LockOpener =
    std::function<std::unique_ptr<lock::LibraryLock>(scsi::PassThrough& aspi, std::string& error)>;

// With `openLock`, the command takes the library's lock once the library is found, waiting up
// to --wait for another program (else exit code 4); the tray lock and held drives are shared
// with the other programs on the library.
int RunCommand(const CommandLine& line, const scsi::PassThroughFactory& factory,
               const volumes::DriveDevices& driveDevices, const volumes::VolumeSystem& system,
               ConsoleSettings settings, bool handleSignals, LockOpener openLock = {},
               catalog::Catalog* catalog = nullptr);

// The whole program on its arguments (without the program's name), on the standard streams;
// answers the exit code. The drives' volumes are read from `system`.
int RunVintrelctl(const std::vector<std::string>& args, const volumes::VolumeSystem& system);

}  // namespace vintrel::ctl
