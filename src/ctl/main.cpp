// vintrelctl: the library from the command line, for scripts and set-up questions.
#include <cstdio>
#include <string>
#include <vector>

#include "app/backend.h"
#include "ctl/command_line.h"
#include "ctl/commands.h"

int main(int argc, char** argv) {
  using namespace vintrel::ctl;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ParseCommandLine(args, error);
  if (!line) {
    std::fprintf(stderr, "vintrelctl: %s\nTry 'vintrelctl --help' for the commands.\n",
                 error.c_str());
    return kExitBadCommandLine;
  }
  if (line->help) {
    std::fputs((line->command.empty() ? UsageText() : CommandUsage(line->command)).c_str(), stdout);
    return kExitDone;
  }
  if (line->backend.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitDone;
  }
  const vintrel::scsi::PassThroughFactory factory =
      vintrel::app::MakePassThroughFactory(line->backend, error);
  if (!factory) {
    std::fprintf(stderr, "vintrelctl: %s\n", error.c_str());
    return kExitBadCommandLine;
  }
  return RunCommand(*line, factory, ConsoleSettings{}, true);
}
