#pragma once
// Chooses the pass-through backend from the options. Every window that needs a pass-through
// instance asks the factory for its own; all instances reach the same bus.

#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "scsi/passthrough.h"

namespace vintrel::app {

using PassThroughFactory = std::function<std::unique_ptr<scsi::PassThrough>()>;

// An empty factory, with `error` set, when the backend cannot be made (a bad profile, an
// unwritable trace file).
PassThroughFactory MakePassThroughFactory(const Options& options, std::string& error);

}  // namespace vintrel::app
