#pragma once
// The command line of vintrelctl: the backend's options (--simulate, --state, --trace), one
// command with its operands, and the command's own options, in any order.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inventory/numbering.h"
#include "library/options.h"

namespace vintrel::ctl {

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // the library refused or failed; the text says why
constexpr int kExitBadCommandLine = 2;
constexpr int kExitNoLibrary = 3;
constexpr int kExitBusy = 4;  // another program kept the library for longer than --wait

constexpr int kDefaultWaitSeconds = 60;
constexpr int kMaxWaitSeconds = 24 * 60 * 60;

// The numbers a command line speaks, in its operands and in everything it prints: the program's
// own (cells 0 to 35, drives 1 and 2) or, with --mtx-numbers, mtx's (storage elements 1 to 36 in
// address order, drives from 0).
using inventory::Numbering;

struct CommandLine {
  library::Options backend;
  std::string command;  // empty with --help or --version alone
  std::vector<std::string> operands;
  std::set<std::string> flags;  // the command's own options, without their dashes ("json")
  std::map<std::string, std::string> values;  // those that take a value ("to" -> "/srv/bag")
  bool help = false;                          // --help: of the command when one is given
  int waitSeconds = kDefaultWaitSeconds;      // --wait: for a library another program is using
  Numbering numbering;                        // --mtx-numbers
  // Operand `i` as the program's cell or drive, whichever numbering it was written in.
  int CellOperand(std::size_t i) const { return numbering.CellOf(std::stoi(operands.at(i))); }
  int DriveOperand(std::size_t i) const { return numbering.DriveOf(std::stoi(operands.at(i))); }
  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  // The value of an option that takes one; `fallback` when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Nothing, with `error` set to one line naming the argument, for an unknown command or option,
// an option the command does not take, or operands of the wrong number or form.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& error);

// The texts of --help, their cells and drives in `numbering`.
std::string UsageText(const Numbering& numbering = {});
// The usage of one command; empty for an unknown one.
std::string CommandUsage(const std::string& command, const Numbering& numbering = {});
std::string VersionText();

// The cells of the operands of `image`: "all" (every disk cell, 1 to 34) or numbers and ranges
// ("3", "5-9", "1,4") in `numbering`; nothing, with `error`, for anything else.
std::optional<std::vector<int>> ImageCells(const std::vector<std::string>& operands,
                                           std::string& error, const Numbering& numbering = {});

}  // namespace vintrel::ctl
