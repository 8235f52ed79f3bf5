#include "library/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/text.h"
#include "emulator/profile.h"

namespace vintrel::library {
namespace {

// Qt's documented command-line options (QGuiApplication, QApplication, X11); QApplication takes
// them out of the arguments. Qt also accepts each with two dashes.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue{
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
constexpr std::array<std::string_view, 4> kQtFlags{"reverse", "widgetcount", "nograb", "dograb"};
// The ones Qt also reads as -name=value.
constexpr std::array<std::string_view, 3> kQtOptionsWithInlineValue{"style", "stylesheet",
                                                                    "qmljsdebugger"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option's name without its dashes and any "=value"; empty unless `arg` starts with a dash.
std::string_view OptionName(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

// A value taken from the next argument that is surely the user's next option: "--" and a word,
// or one of Qt's options and "-h". Another name may start with a dash; any is still reached as
// --trace=-x or --trace ./-x.
bool LooksLikeOption(const std::string& value) {
  const std::string_view name = OptionName(value);
  return (value.starts_with("--") && !name.empty()) || value == "-h" ||
         Contains(kQtOptionsWithValue, name) || Contains(kQtFlags, name);
}

// Qt reads a style sheet whole, from anything: a device or a FIFO would never end. It must be
// a regular file of at most 1 MiB, as a profile.
bool StyleSheetReadable(const std::string& path, std::string& error) {
  constexpr std::intmax_t kMaxStyleSheetBytes = 1 << 20;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = "option '-stylesheet': " + Shown(path) + ": cannot read the style sheet (" +
            std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "option '-stylesheet': " + Shown(path) + ": not a regular file";
    return false;
  }
  if (info.st_size > kMaxStyleSheetBytes) {
    error = "option '-stylesheet': " + Shown(path) + ": larger than 1 MiB";
    return false;
  }
  return true;
}

// Whether both paths name one file: by device and inode when both exist, so that links are
// caught; by the path resolved as far as it exists when neither does yet.
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  const bool aExists = fs::exists(a, error);
  const bool bExists = fs::exists(b, error);
  if (aExists != bExists) return false;
  if (aExists) {
#ifdef _WIN32
    // stat has no inode numbers there; the file system library compares the files' own ids.
    return fs::equivalent(a, b, error);
#else
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
  }
  const fs::path resolvedA = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path resolvedB = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && resolvedA == resolvedB;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = arg.find('=') != std::string::npos;
    const std::string value = hasValue ? arg.substr(arg.find('=') + 1) : std::string();
    const std::string_view name = OptionName(arg);
    const bool doubleDash = arg.starts_with("--");

    if (doubleDash && name == "simulate") {
      if (hasValue && value.empty()) {
        error = "option '--simulate=' needs a profile name or file after the '='";
        return std::nullopt;
      }
      options.simulate = true;
      options.profile = value;
    } else if (doubleDash && (name == "trace" || name == "state" || name == "catalog")) {
      std::string path = value;
      if (!hasValue && i + 1 < args.size()) path = args[++i];
      if (!hasValue && LooksLikeOption(path)) {
        error = "--" + std::string(name) + " needs a file name; " + Quoted(path) +
                " looks like an option. Use --" + std::string(name) + "=FILE.";
        return std::nullopt;
      }
      if (path.empty()) {
        error = "option '--" + std::string(name) + "' needs a file name";
        return std::nullopt;
      }
      (name == "trace"   ? options.tracePath
       : name == "state" ? options.statePath
                         : options.catalogPath) = path;
    } else if (doubleDash && name == "iscsi") {
      std::string url = value;
      if (!hasValue && i + 1 < args.size()) url = args[++i];
      if (!hasValue && LooksLikeOption(url)) {
        error =
            "--iscsi needs an address; " + Quoted(url) + " looks like an option. Use --iscsi=URL.";
        return std::nullopt;
      }
      if (url.empty()) {
        error = "option '--iscsi' needs an address (iscsi://[user@]host[:port]/target-iqn)";
        return std::nullopt;
      }
      options.iscsiUrl = url;
    } else if ((arg == "--help" || arg == "-h")) {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (Contains(kQtFlags, name) && !hasValue) {
      // Qt's; QApplication reads it.
    } else if (Contains(kQtOptionsWithValue, name) &&
               (!hasValue || Contains(kQtOptionsWithInlineValue, name))) {
      if (!hasValue && (name == "qmljsdebugger" || ++i >= args.size())) {
        error = "option " + Quoted(arg) + " needs a value";
        return std::nullopt;
      }
      if (name == "stylesheet" && !StyleSheetReadable(hasValue ? value : args[i], error))
        return std::nullopt;
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option " + Quoted(arg);
      return std::nullopt;
    } else {
      error = "unexpected argument " + Quoted(arg);
      return std::nullopt;
    }
  }
  if (!options.statePath.empty() && !options.simulate) {
    error = "option '--state' keeps the emulated library's state and needs --simulate";
    return std::nullopt;
  }
  if (options.simulate && !options.iscsiUrl.empty()) {
    error = "options '--simulate' and '--iscsi' exclude each other";
    return std::nullopt;
  }
  return options;
}

bool FilesApart(const Options& options, std::string& error) {
  struct File {
    const char* name;
    std::string path;
    bool written;
  };
  const File files[] = {
      {"the profile",
       options.simulate && emulator::IsProfileFile(options.profile) ? options.profile
                                                                    : std::string(),
       false},
      {"the state file", options.statePath, true},
      {"the trace file", options.tracePath, true},
      {"the report file", options.reportPath, true},
  };
  for (std::size_t later = 1; later < std::size(files); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const File& a = files[earlier];
      const File& b = files[later];
      if (a.path.empty() || b.path.empty() || !SameFile(a.path, b.path)) continue;
      error = std::string(b.name) + " is " + a.name;
      return false;
    }
  }
  return true;
}

}  // namespace vintrel::library
