#pragma once
// The commands of vintrelctl on the core: the start-up's search, the command routines, the
// inventory and the window's workflows, with the console in place of the windows.

#include "ctl/command_line.h"
#include "ctl/console.h"
#include "scsi/passthrough.h"

namespace vintrel::ctl {

// Runs one parsed command (not --help or --version); answers the exit code. Output goes to the
// console's streams. Installs the termination signal handling when `handleSignals` is set.
int RunCommand(const CommandLine& line, const scsi::PassThroughFactory& factory,
               ConsoleSettings settings, bool handleSignals);

}  // namespace vintrel::ctl
