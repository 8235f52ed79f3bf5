#pragma once
// The commands of vintrelctl on the core: the start-up's search, the command routines, the
// inventory and the window's workflows, with the console in place of the windows.

#include <string>
#include <vector>

#include "ctl/command_line.h"
#include "ctl/console.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

namespace vintrel::ctl {

// Runs one parsed command (not --help or --version); answers the exit code. Output goes to the
// console's streams. Installs the termination signal handling when `handleSignals` is set. A disk
// leaves a drive only when the drive's volume, read from `system`, is not mounted, or after
// --unmount has unmounted it.
int RunCommand(const CommandLine& line, const scsi::PassThroughFactory& factory,
               const volumes::DriveDevices& driveDevices, const volumes::VolumeSystem& system,
               ConsoleSettings settings, bool handleSignals);

// The whole program on its arguments (without the program's name), on the standard streams;
// answers the exit code. The drives' volumes are read from `system`.
int RunVintrelctl(const std::vector<std::string>& args, const volumes::VolumeSystem& system);

}  // namespace vintrel::ctl
