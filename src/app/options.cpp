#include "app/options.h"

namespace vintrel::app {

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (const std::string& arg : args) {
    if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg.rfind("--simulate=", 0) == 0 && arg.size() > 11) {
      options.simulate = true;
      options.profile = arg.substr(11);
    } else if (arg.rfind("--trace=", 0) == 0 && arg.size() > 8) {
      options.tracePath = arg.substr(8);
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

std::string UsageText() {
  return "Usage: vintrel [--simulate[=PROFILE]] [--trace=FILE]\n"
         "Runs a magneto-optical disk library over SCSI.\n"
         "\n"
         "  --simulate          run on the emulated library (profile two-drive)\n"
         "  --simulate=PROFILE  run on the emulated library with PROFILE: two-drive,\n"
         "                      one-drive, or the path of a profile file\n"
         "  --trace=FILE        write one line per SCSI command to FILE\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "Without --simulate the library is searched on the Linux SCSI-generic devices\n"
         "(/dev/sg*).\n";
}

std::string VersionText() {
  return std::string("vintrel ") + VINTREL_VERSION + "\n";
}

}  // namespace vintrel::app
