#pragma once
// The command line: --simulate[=PROFILE], --trace=FILE, --help, --version; nothing else.

#include <optional>
#include <string>
#include <vector>

namespace vintrel::app {

struct Options {
  bool simulate = false;
  std::string profile;    // built-in name or file path; empty: the default profile
  std::string tracePath;  // empty: no trace
  bool help = false;
  bool version = false;
};

// Answers nothing and sets `error` for an argument that is not one of the options.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

std::string UsageText();
std::string VersionText();

}  // namespace vintrel::app
