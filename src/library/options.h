#pragma once
// The options that say how a program reaches the library: --simulate[=PROFILE], --state FILE,
// --iscsi URL, --trace FILE, --catalog FILE (each also as --NAME=VALUE), --help, --version, and
// Qt's own options, which are left in the arguments for QApplication.

#include <optional>
#include <string>
#include <vector>

namespace vintrel::library {

struct Options {
  bool simulate = false;
  std::string profile;    // built-in name or file path; empty: the default profile
  std::string iscsiUrl;   // empty: not over iSCSI
  std::string tracePath;  // empty: no trace
  std::string statePath;  // with simulate: the emulated library's state file; empty: none
  // The disk catalogue; empty: the user's (XDG data folder), or with simulate one of this run.
  std::string catalogPath;
  // A file the command writes besides the trace and the state (vintrelctl's report FILE),
  // checked against them before anything is opened for writing; empty: none.
  std::string reportPath;
  bool help = false;
  bool version = false;
};

// Answers nothing and sets `error` to one line naming the bad argument for an argument that is
// neither one of the options nor one of Qt's.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// Whether the files the options name (the profile, the state, the trace, the report) are all
// different files: by device and inode where they exist, by the resolved path where they do not.
// Checked before any is opened for writing, as the trace is truncated at once and the state and
// the report are replaced. False with `error` "the X file is the Y".
bool FilesApart(const Options& options, std::string& error);

}  // namespace vintrel::library
