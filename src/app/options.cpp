/*
 * Decides from the arguments and the environment whether Qt would be left without a display, and
 * builds the usage, version and hint texts. The display check first settles which platform is
 * asked for and only then looks at the display variables. The functions share no state and print
 * nothing; each hands its answer back to the caller.
 */
#include "app/options.h"

namespace vintrel::app {

bool LacksDisplay(const std::vector<std::string>& args,
                  const std::function<std::string(const char*)>& environment) {
#ifdef _WIN32
  (void)args;
  (void)environment;
  return false;  // Windows always has its desktop
#else
  std::string platform = environment("QT_QPA_PLATFORM");
  // Runs on to the end, so the last option given wins over earlier ones and over the variable. The
  // bound i + 1 < size keeps args[i + 1] in range: a trailing "-platform" without a value is
  // ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-platform" || args[i] == "--platform") platform = args[i + 1];
  // A list of platforms to try is Qt's to work through.
  if (platform.find(';') != std::string::npos) return false;
  // Drops the platform's parameters: "xcb:opt=1" gives "xcb". Without a colon, find gives npos and
  // substr keeps the whole text.
  const std::string name = platform.substr(0, platform.find(':'));
  if (!name.empty() && name != "xcb") return false;
  if (!environment("DISPLAY").empty()) return false;
  // Reached only with DISPLAY empty. A Wayland display helps only when no platform was named; an
  // explicit "xcb" still answers true.
  return !(name.empty() && !environment("WAYLAND_DISPLAY").empty());
#endif
}

std::string UsageText() {
  return "Usage: vintrel [--simulate[=PROFILE] [--state FILE] | --iscsi URL] [--trace FILE]\n"
         "       [--catalog FILE] [Qt options]\n"
         "Runs a magneto-optical disk library over SCSI.\n"
         "\n"
         "  --simulate          run on the emulated library (profile two-drive)\n"
         "  --simulate=PROFILE  run on the emulated library with PROFILE: two-drive,\n"
         "                      one-drive (both brisk), realistic (device time as on the\n"
         "                      real library), or the path of a profile file\n"
         "  --state FILE        keep the emulated library's state in FILE between runs\n"
         "                      (also --state=FILE)\n"
         "  --iscsi URL         reach the library over iSCSI (also --iscsi=URL), URL\n"
         "                      iscsi://[user@]host[:port]/target-iqn; the CHAP password\n"
         "                      comes from the environment variable LIBISCSI_CHAP_PASSWORD\n"
         "  --trace FILE        write one line per SCSI command to FILE (also --trace=FILE)\n"
         "  --catalog FILE      the disk catalogue (also --catalog=FILE); by default\n"
         "                      $XDG_DATA_HOME/vintrel/catalog.sqlite3, with --simulate one\n"
         "                      of this run alone\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "Qt's own options (-platform, -style, -reverse, ...) are passed to Qt.\n"
         "Without --simulate or --iscsi the library is searched on the Linux SCSI-generic\n"
         "devices (/dev/sg*).\n"
         "\n"
         "Exit status:\n"
         "  0  the application ended normally\n"
         "  1  a failure ended the application (no library found, a failed start-up)\n"
         "  2  a bad command line, profile or trace file\n";
}

std::string VersionText() {
  // Starting from a std::string makes each + a concatenation.
  return std::string("vintrel ") + VINTREL_VERSION + "\n";
}

std::string HelpHint() {
  return "Try 'vintrel --help' for the options.\n";
}

}  // namespace vintrel::app
