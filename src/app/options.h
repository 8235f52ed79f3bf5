#pragma once
// The command line: --simulate[=PROFILE], --state FILE, --iscsi URL, --trace FILE (each also as
// --NAME=VALUE), --help, --version, and Qt's own options, which are left in the arguments for
// QApplication.

#include <optional>
#include <string>
#include <vector>

namespace vintrel::app {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // a failure that ended the application
constexpr int kExitBadSetup = 2;  // a bad command line, profile or trace file

struct Options {
  bool simulate = false;
  std::string profile;    // built-in name or file path; empty: the default profile
  std::string iscsiUrl;   // empty: not over iSCSI
  std::string tracePath;  // empty: no trace
  std::string statePath;  // with simulate: the emulated library's state file; empty: none
  bool help = false;
  bool version = false;
};

// Answers nothing and sets `error` to one line naming the bad argument for an argument that is
// neither one of the options nor one of Qt's.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

std::string UsageText();
std::string VersionText();
// The line after a command-line error: where to look instead of the whole usage.
std::string HelpHint();

}  // namespace vintrel::app
