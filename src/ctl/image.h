#pragma once
// `vintrelctl image`: the read-out of the chosen disks into a bag, one line per disk as it starts
// and ends, a progress line while it runs on a terminal.

#include <atomic>

#include "ctl/command_line.h"
#include "ctl/console.h"
#include "lock/library_lock.h"
#include "operations/workflows.h"

namespace vintrel::ctl {

// The bag's name for the library: vendor, product and where it is reached.
std::string BagIdentifier(const CommandLine& line);

// What stops a read-out before anything moves (ddrescue missing, a folder that is not a bag of
// this library); empty when it may start.
std::string ImageRefusal(const CommandLine& line);

// The read-out on the model read; the exit code: 0 every disk read whole, 1 any disk with bytes
// that could not be read, failed or not read. `stop` becoming true ends it once every disk is
// home.
// `lock`, the library's lock, is taken for each step.
int RunImage(operations::AppContext& ctx, const CommandLine& line, const ConsoleSettings& settings,
             const std::atomic<bool>& stop, lock::LibraryLock* lock = nullptr);

}  // namespace vintrel::ctl
