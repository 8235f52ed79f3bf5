#pragma once
// The window's command line: the options of library/options.h, and its usage, version and exit
// codes.

#include <string>

#include "library/options.h"

namespace vintrel::app {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // a failure that ended the application
constexpr int kExitBadSetup = 2;  // a bad command line, profile or trace file

std::string UsageText();
std::string VersionText();
// The line after a command-line error: where to look instead of the whole usage.
std::string HelpHint();

}  // namespace vintrel::app
