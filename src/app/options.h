#pragma once
// The window's command line: the options of library/options.h, and its usage, version and exit
// codes.

#include <functional>
#include <string>
#include <vector>

#include "library/options.h"

namespace vintrel::app {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // a failure that ended the application
constexpr int kExitBadSetup = 2;  // a bad command line, profile or trace file

// Whether Qt will find no display to open, told before it aborts over it: the platform asked
// for (-platform NAME, else QT_QPA_PLATFORM, else the default) is X11's while DISPLAY is unset
// (and no Wayland display stands in for the default). `environment` reads a variable, empty for
// an unset one.
bool LacksDisplay(const std::vector<std::string>& args,
                  const std::function<std::string(const char*)>& environment);
inline constexpr const char* kNoDisplayText = "no display: set DISPLAY or use -platform offscreen";

std::string UsageText();
std::string VersionText();
// The line after a command-line error: where to look instead of the whole usage.
std::string HelpHint();

}  // namespace vintrel::app
