#pragma once
// Chooses the pass-through backend from the options.

#include <string>

#include "app/options.h"
#include "scsi/passthrough.h"

namespace vintrel::app {

// An empty factory, with `error` set, when the backend cannot be made (a bad profile, an
// unwritable trace file).
scsi::PassThroughFactory MakePassThroughFactory(const Options& options, std::string& error);

// How the options reach the bus, for the diagnostic report: nothing secret in it.
std::string BackendDescription(const Options& options);

}  // namespace vintrel::app
