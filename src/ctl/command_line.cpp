/*
 * Turns the arguments of vintrelctl into a checked CommandLine and writes the usage texts. Both
 * work from one table of commands, which is built anew for the numbering in force, so the limits
 * the parser applies and the help shown come from the same entries. Parsing sorts the arguments
 * first, without regard to the command, and only then holds flags, values and operands against the
 * command's entry; options may therefore stand before or after the command. The first failure
 * fills `error` and yields no CommandLine.
 */
#include "ctl/command_line.h"

#include <algorithm>

#include "inventory/model.h"

namespace vintrel::ctl {
namespace {

// One row of the command table. `name` and `operands` point at string literals, so a copied or
// moved row stays valid after the table is gone.
struct CommandInfo {
  const char* name;
  // Empty, never null, for a command without operands: the users test its first character.
  const char* operands;  // for the usage
  std::size_t minOperands;
  std::size_t maxOperands;
  // Names without the leading dashes. Options that take a value are not listed here but in
  // ValuedOptions.
  std::set<std::string> flags;
  // The lines up to the first one that begins with a dash are the description for the overview;
  // CommandUsage prints the whole text.
  std::string summary;
};

// The commands, their summaries naming cells and drives in `n`.
std::vector<CommandInfo> Commands(const Numbering& n) {
  const auto number = [&](int cell) { return std::to_string(n.CellNumber(cell)); };
  const std::string cells = number(1) + " to " + number(inventory::kImpxCell);
  const std::string drives = n.DriveText(1) + " or " + n.DriveText(2);
  const std::string slot =
      n.mtx ? n.Cell(inventory::kImpxCell) : "cell " + number(inventory::kImpxCell);
  // UsageText lists the commands in this order. The upper limit of 34 operands for `image` and
  // `scan` allows each disk cell, 1 to 34, to be given as an operand of its own.
  return {
      {"status",
       "",
       0,
       0,
       {"json", "mtx", "init"},
       "the cells, the drives (with the cell each disk came from) and the slot\n"
       "  --json   as a JSON object (the manual page documents it)\n"
       "  --mtx    in the layout of mtx's status\n"
       "  --init   have the library take its inventory first (INITIALIZE ELEMENT STATUS)"},
      {"load",
       "CELL DRIVE",
       2,
       2,
       {"swap", "unmount"},
       "moves the disk of CELL (" + cells + ") into DRIVE (" + drives +
           ")\n"
           "  --swap     return the disk in DRIVE to its cell first\n"
           "  --unmount  with --swap: unmount that disk first where the system has it mounted\n"
           "             (udisksctl); without it a mounted disk stays and the command fails"},
      {"unload",
       "DRIVE",
       1,
       1,
       {"unmount"},
       "returns the disk in DRIVE to the cell the library reports it came from\n"
       "  --unmount  unmount the disk first where the system has it mounted (udisksctl);\n"
       "             without it a mounted disk stays and the command fails"},
      {"export",
       "CELL",
       1,
       1,
       {"no-wait"},
       "moves the disk of CELL to the import/export slot (" + slot +
           ") and ejects the slot\n"
           "  --no-wait  leave the slot out for a later 'load-tray' instead of waiting for Enter"},
      {"import",
       "CELL",
       1,
       1,
       {"no-wait"},
       "ejects the import/export slot, then moves the disk put there into the empty CELL\n"
       "  --no-wait  leave the slot out; 'load-tray CELL' then moves the disk"},
      {"eject-tray",
       "[all|1|2]",
       0,
       1,
       {"no-wait"},
       "ejects the whole tray (all, the default) or its first one or two magazines\n"
       "  --no-wait  leave the tray out for a later 'load-tray' instead of waiting for Enter"},
      {"load-tray",
       "[CELL]",
       0,
       1,
       {},
       "reloads a tray left out and locks it; with CELL, moves a disk in the import/export\n"
       "  slot to CELL (the end of 'import --no-wait')"},
      {"clean", "DRIVE", 1, 1, {}, "cleans the optics of DRIVE with the cleaning cartridge"},
      {"info",
       "[accessor|drive N|bus]",
       0,
       2,
       {},
       "the lines of the hardware information pages (all of them without an operand)"},
      {"unlock", "", 0, 0, {}, "allows medium removal again, for a library left locked"},
      {"report",
       "[FILE]",
       0,
       1,
       {},
       "a diagnostic report to attach to a question, to FILE or standard output: versions,\n"
       "  the bus, INQUIRY of every target, the vendor page, the raw element status, the\n"
       "  information pages and the end of the trace"},
#ifdef VINTREL_HAVE_READOUT
      {"image",
       "CELLS|all --to DIR",
       1,
       34,
       {"no-direct", "unmount"},
       "reads out the disks of CELLS (numbers and ranges, \"1,4-9\", or all) into the folder\n"
       "  DIR, a BagIt bag: each disk imaged whole with GNU ddrescue, checksummed (SHA-256)\n"
       "  and sent home; the same command on the same folder goes on where it stopped\n"
       "  --to DIR      the bag's folder: empty, new, or a read-out of this library\n"
       "  --retries N   retry passes over the sectors that could not be read (default 3)\n"
       "  --no-direct   read through the page cache rather than directly (ddrescue's -d)\n"
       "  --unmount     unmount a mounted disk (udisksctl) before it goes home; without it\n"
       "                a mounted disk stays in its drive after its image"},
#endif
      {"catalog",
       "",
       0,
       0,
       {"json"},
       "each cell with the identity of the disk the catalogue knows there (label, file\n"
       "  system, size, UUID, last seen), read from the catalogue alone: nothing moves\n"
       "  --json   as a JSON object (data/vintrelctl-catalog.schema.json)"},
      {"find",
       "TEXT",
       1,
       1,
       {"json"},
       "the disks whose label holds TEXT or whose UUID begins with it, and on disks whose\n"
       "  contents are indexed the files whose name holds TEXT or matches it as a pattern\n"
       "  (* and ?); one line per match: the cell, the label and the file\n"
       "  --json   as a JSON array of matches"},
      {"scan",
       "[CELLS|all]",
       0,
       34,
       {"files"},
       "loads each disk of CELLS (numbers and ranges, \"1,4-9\", or all, the default) into a\n"
       "  free drive, waits until it is ready, identifies it, records it in the catalogue and\n"
       "  sends it home; with two drives the next disk is loaded while one is identified.\n"
       "  Ctrl+C finishes the disk in hand, sends every disk home and stops\n"
       "  --files  also index each disk's files (mounted read-only for the walk)"},
      {"catalog-copy",
       "--from CATALOGUE --to CATALOGUE",
       0,
       0,
       {},
       "copies every library, disk, sighting and files index of one catalogue into another\n"
       "  (sqlite:PATH or a file path, postgresql://...); a second copy adds nothing, and\n"
       "  no library is reached\n"
       "  --from CATALOGUE   the catalogue to read\n"
       "  --to CATALOGUE     the catalogue to write into (made when it is a new file)"},
      {"check",
       "",
       0,
       0,
       {},
       "the set-up: the SCSI-generic nodes, which may be opened, the kernel's ch driver and\n"
       "  whether the library answers; one line each, ok or what to do"},
  };
}

// Options that take a value, by command: `--to DIR` or `--to=DIR`.
const std::map<std::string, std::set<std::string>>& ValuedOptions() {
  // Independent of the numbering, so built once. `image` has its entry even in a build without the
  // read-out; there the command lookup refuses it before these names are consulted.
  static const std::map<std::string, std::set<std::string>> options = {
      {"image", {"to", "retries"}}, {"catalog-copy", {"from", "to"}}};
  return options;
}

// Asked while the command may still be unknown, so it looks through the options of all commands.
// `status --to x` thus takes x as a value first and is refused later, when the option is held
// against `status`.
bool IsValuedOption(const std::string& name) {
  for (const auto& [command, names] : ValuedOptions())
    if (names.count(name)) return true;
  return false;
}

// The table lives only for this call, so the matching row is moved out of it rather than pointed
// to.
std::optional<CommandInfo> FindCommand(const std::string& name, const Numbering& numbering) {
  for (CommandInfo& info : Commands(numbering))
    if (name == info.name) return std::move(info);
  return std::nullopt;
}

// Up to four digits: the window shows cells as 0005.
bool IsNumber(const std::string& text, int low, int high) {
  // Keeps std::stoi below from throwing: the text is not empty, holds digits only and is too short
  // to overflow. A sign or a blank, which stoi would accept, is refused too. "0005" is 5, while
  // "00005" is too long.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::stoi(text);
  return value >= low && value <= high;
}

// `seconds` keeps its value when the text is refused. Five digits at most keep stoi within an int;
// the real limit is kMaxWaitSeconds.
bool IsSeconds(const std::string& text, int& seconds) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::stoi(text);
  if (value > kMaxWaitSeconds) return false;
  seconds = value;
  return true;
}

// Operands of the right form; `error` names the first that is not.
bool CheckOperands(const CommandLine& line, std::string& error) {
  // The number of operands must have been checked against the table already: the branches index
  // `ops` without asking for its size, except where a command's operands are optional.
  const std::vector<std::string>& ops = line.operands;
  // Returns false in each case, so that a branch can set the message and leave in one statement.
  auto bad = [&](const std::string& op, const char* what) {
    error = "'" + op + "' is not " + what;
    return false;
  };
  const std::string& c = line.command;
  const Numbering& n = line.numbering;
  // The bounds are in the user's numbering. Cells 0 to 35 are typed as 1 to 36 with --mtx-numbers,
  // and drives 1 and 2 as 0 and 1, so the same text can be right in one numbering and wrong in the
  // other.
  const int firstCell = n.CellNumber(0), lastCell = n.CellNumber(35);
  const int firstDrive = n.DriveNumber(1), lastDrive = n.DriveNumber(2);
  const std::string aCell = n.mtx ? "a storage element (1 to 36)" : "a cell (0 to 35)";
  const std::string aDrive = n.mtx ? "a drive (0 or 1)" : "a drive (1 or 2)";
  if (c == "load") {
    if (!IsNumber(ops[0], firstCell, lastCell)) return bad(ops[0], aCell.c_str());
    if (!IsNumber(ops[1], firstDrive, lastDrive)) return bad(ops[1], aDrive.c_str());
  } else if (c == "unload" || c == "clean") {
    if (!IsNumber(ops[0], firstDrive, lastDrive)) return bad(ops[0], aDrive.c_str());
  } else if (c == "export" || c == "import" || (c == "load-tray" && !ops.empty())) {
    // Only the form and the range are checked; whether the cell holds a disk is not asked here.
    if (!IsNumber(ops[0], firstCell, lastCell)) return bad(ops[0], aCell.c_str());
  } else if (c == "eject-tray" && !ops.empty()) {
    if (ops[0] != "all" && ops[0] != "1" && ops[0] != "2") return bad(ops[0], "all, 1 or 2");
  } else if (c == "scan") {
    // Called for its verdict and message; the list itself is dropped. No operand at all is
    // accepted, as `scan` then means all disks.
    if (!ops.empty() && !ImageCells(ops, error, n)) return false;
  } else if (c == "image") {
    if (!ImageCells(ops, error, n)) return false;
    // The parser refuses empty values, so an empty one here means that --to was not given.
    if (line.Value("to").empty()) {
      error = "'image' needs the folder: --to DIR";
      return false;
    }
    // The 3 only lets the check pass when the option is absent; it is not stored in `line`.
    const std::string retries = line.Value("retries", "3");
    if (!IsNumber(retries, 0, 99)) return bad(retries, "a number of retry passes (0 to 99)");
  } else if (c == "info" && !ops.empty()) {
    if (ops[0] == "drive") {
      // The table allows `info` up to two operands, but only `drive` has a use for the second, so
      // the pairing is checked here.
      if (ops.size() != 2 || !IsNumber(ops[1], firstDrive, lastDrive)) {
        error = std::string("'info drive' needs the drive: ") + (n.mtx ? "0 or 1" : "1 or 2");
        return false;
      }
    } else if ((ops[0] != "accessor" && ops[0] != "bus") || ops.size() != 1) {
      return bad(ops[0], "accessor, drive N or bus");
    }
  }
  return true;
}

}  // namespace

// Example: `--wait 5 --swap load 5 1` gives waitSeconds 5, the command "load" and the operands "5"
// and "1", with "swap" held back. The row of `load` then accepts the flag and the two operands,
// and CheckOperands their ranges.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& error) {
  CommandLine line;
  std::vector<std::string> backendArgs;
  // Flags and values are held back until the command is known, since it may come after them.
  std::vector<std::string> ownFlags;
  std::vector<std::pair<std::string, std::string>> ownValues;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Without a '=' find gives npos and `name` is the whole argument. Only the first '=' divides:
    // `--to=a=b` has the value "a=b".
    const std::string name = arg.substr(0, arg.find('='));
    // Must come before the branch for plain flags, which would take `--to` as a flag and leave its
    // value to be read as a command or an operand.
    if (name.size() > 2 && name.rfind("--", 0) == 0 && IsValuedOption(name.substr(2))) {
      if (name.size() < arg.size()) {
        // `--to=` gives an empty value here, which is refused once the command is known.
        ownValues.emplace_back(name.substr(2), arg.substr(name.size() + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value whatever it looks like, and the increment keeps
        // the loop from reading it again.
        ownValues.emplace_back(name.substr(2), args[++i]);
      } else {
        error = "'" + arg + "' needs a value";
        return std::nullopt;
      }
      continue;
    }
    if (name == "--simulate" || name == "--trace" || name == "--state" || name == "--iscsi" ||
        name == "--catalog" || arg == "--version") {
      // Passed on as typed for library::ParseOptions to read. --simulate takes its profile only
      // after a '=', so in `--simulate status` the second word remains the command.
      backendArgs.push_back(arg);
      // The file or address may follow as an argument of its own.
      if ((arg == "--trace" || arg == "--state" || arg == "--iscsi" || arg == "--catalog") &&
          i + 1 < args.size())
        backendArgs.push_back(args[++i]);
    } else if (name == "--wait") {
      // `--wait=` counts as joined with an empty value, which IsSeconds refuses, instead of taking
      // the next argument.
      const bool joined = arg.size() > name.size();
      if (!joined && i + 1 >= args.size()) {
        error = "'--wait' needs a number of seconds";
        return std::nullopt;
      }
      const std::string value = joined ? arg.substr(name.size() + 1) : args[++i];
      if (!IsSeconds(value, line.waitSeconds)) {
        error = "'" + value + "' is not a number of seconds from 0 to " +
                std::to_string(kMaxWaitSeconds) + " for --wait";
        return std::nullopt;
      }
    } else if (arg == "--mtx-numbers") {
      // May stand anywhere among the arguments: no cell or drive number is read before the loop
      // has ended.
      line.numbering.mtx = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg.size() > 2 && arg.rfind("--", 0) == 0 && arg.find('=') == std::string::npos) {
      // Any `--word` without a '=' is accepted for now, as only the command decides which flags
      // exist. `--json=1` does not get here and is an unknown option.
      ownFlags.push_back(arg.substr(2));
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" or "--" ends here too, so there is no marker for the end of the options, and an
      // operand cannot begin with a dash.
      error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else if (line.command.empty()) {
      line.command = arg;
    } else {
      line.operands.push_back(arg);
    }
  }
  // Comes before any check of the command, so a bad backend option is reported first, even when
  // help is asked for.
  const std::optional<library::Options> backend = library::ParseOptions(backendArgs, error);
  if (!backend) return std::nullopt;
  line.backend = *backend;
  // `help load` becomes the same as `load --help`. A bare `help` leaves the command empty, which
  // asks for the general usage; operands after the first are dropped.
  if (line.command == "help") {
    line.help = true;
    line.command = line.operands.empty() ? "" : line.operands.front();
    line.operands.clear();
  }
  if (line.command.empty()) {
    // Without a command nothing can own these options, so they are refused even beside --help. A
    // flag is named before an option with a value.
    if (!ownFlags.empty() || !ownValues.empty()) {
      error = "unknown option '--" +
              (ownFlags.empty() ? ownValues.front().first : ownFlags.front()) + "'";
      return std::nullopt;
    }
    // --help and --version are complete without a command; the caller finds the command empty.
    if (!line.help && !line.backend.version) {
      error = "no command given";
      return std::nullopt;
    }
    return line;
  }
  const std::optional<CommandInfo> info = FindCommand(line.command, line.numbering);
  if (!info) {
    error = "unknown command '" + line.command + "'";
    return std::nullopt;
  }
  // After the lookup, so that help on an unknown command is an error, but before the other checks,
  // so that `load --help` needs no operands.
  if (line.help) return line;
  for (const std::string& flag : ownFlags) {
    if (!info->flags.count(flag)) {
      error = "'" + line.command + "' takes no option '--" + flag + "'";
      return std::nullopt;
    }
    line.flags.insert(flag);
  }
  for (const auto& [name, value] : ownValues) {
    // Being in ownValues shows only that some command has the option; here it must belong to this
    // one.
    const auto valued = ValuedOptions().find(line.command);
    if (valued == ValuedOptions().end() || !valued->second.count(name)) {
      error = "'" + line.command + "' takes no option '--" + name + "'";
      return std::nullopt;
    }
    if (value.empty()) {
      error = "'--" + name + "' needs a value";
      return std::nullopt;
    }
    // An option given twice keeps its last value.
    line.values[name] = value;
  }
  // Only `status` has both flags, so the message can name it outright.
  if (line.Has("json") && line.Has("mtx")) {
    error = "'status' takes --json or --mtx, not both";
    return std::nullopt;
  }
  // Must stay ahead of CheckOperands, which relies on these counts when it indexes the operands.
  if (line.operands.size() < info->minOperands || line.operands.size() > info->maxOperands) {
    // Reads "'load' takes CELL DRIVE as its operands" or "'unlock' takes no operands".
    error = "'" + line.command + "' takes " +
            (info->operands[0] ? std::string(info->operands) : std::string("no operands")) +
            (info->operands[0] ? " as its operands" : "");
    return std::nullopt;
  }
  if (!CheckOperands(line, error)) return std::nullopt;
  return line;
}

// Empty for a command that the table does not have.
std::string CommandUsage(const std::string& command, const Numbering& numbering) {
  const std::optional<CommandInfo> info = FindCommand(command, numbering);
  if (!info) return {};
  std::string usage = "Usage: vintrelctl [OPTIONS] " + std::string(info->name);
  // The set keeps the flags in alphabetical order: `status` shows [--init] [--json] [--mtx].
  for (const std::string& flag : info->flags) usage += " [--" + flag + "]";
  if (const auto valued = ValuedOptions().find(command); valued != ValuedOptions().end())
    for (const std::string& name : valued->second)
      if (name != "to") usage += " [--" + name + " N]";
  if (info->operands[0]) usage += " " + std::string(info->operands);
  return usage + "\n" + info->summary + "\n";
}

namespace {

constexpr std::size_t kUsageWidth = 80;
// The `help COMMAND` line in UsageText is spaced by hand to this column and has to follow a change
// here.
constexpr std::size_t kSummaryColumn = 30;

// A command's description in the overview: the whole of its first paragraph (the lines before
// its options), wrapped at the usage's width under its own column.
std::string OverviewLines(const std::string& head, const std::string& summary) {
  // First the description is joined into one line, without the indents and line breaks it has in
  // the table; then it is wrapped anew.
  std::string paragraph;
  std::size_t at = 0;
  while (at < summary.size()) {
    // The minimum turns npos, for a last line without a break, into the end of the text; `at` then
    // passes the end and the loop stops.
    const std::size_t end = std::min(summary.find('\n', at), summary.size());
    std::string line = summary.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    // A line of the description itself must therefore not begin with a dash, or the rest would be
    // missing from the overview.
    if (line.compare(first, 1, "-") == 0) break;  // the options begin
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += line.substr(first);
  }
  std::string text;
  std::string line = head;
  // Pads the head to the column, with at least one blank after a long one. "  load CELL DRIVE" has
  // 17 characters and is filled to 30; the head of `catalog-copy` has 46, so its text begins at 47
  // on the first line and at 30 on the following ones.
  line.resize(std::max(line.size() + 1, kSummaryColumn), ' ');
  std::size_t column = line.size();
  std::size_t word = 0;
  bool lineHasWord = false;
  while (word < paragraph.size()) {
    const std::size_t end = std::min(paragraph.find(' ', word), paragraph.size());
    const std::string next = paragraph.substr(word, end - word);
    word = end + 1;
    // The 1 is the blank before the word: at column 74 a word of five letters still fits, as 74 +
    // 1 + 5 is 80, and one of six goes to the next line. The first word of a line is placed
    // whatever its length, so an overlong word cannot produce empty lines.
    if (lineHasWord && column + 1 + next.size() > kUsageWidth) {
      text += line + "\n";
      line = std::string(kSummaryColumn, ' ');
      column = kSummaryColumn;
      lineHasWord = false;
    }
    if (lineHasWord) {
      line += ' ';
      ++column;
    }
    line += next;
    column += next.size();
    lineHasWord = true;
  }
  // The last line is still in `line`, as the loop adds a line to `text` only when the next one
  // begins.
  return text + line + "\n";
}

}  // namespace

// The numbering changes the cell and drive numbers in the command summaries and the closing
// sentence about cells; the other text is fixed and wrapped by hand.
std::string UsageText(const Numbering& numbering) {
  std::string text =
      "Usage: vintrelctl [OPTIONS] COMMAND [ARGUMENTS]\n"
      "Runs a magneto-optical disk library over SCSI from the command line.\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& info : Commands(numbering)) {
    const std::string head =
        "  " + std::string(info.name) + (info.operands[0] ? " " + std::string(info.operands) : "");
    text += OverviewLines(head, info.summary);
  }
  text +=
      "  help COMMAND                the options of one command (also COMMAND --help)\n"
      "\n"
      "Options:\n"
      "  --simulate[=PROFILE]  run on the emulated library (profiles as for vintrel)\n"
      "  --state FILE          with --simulate: keep the emulated library's state in\n"
      "                        FILE\n"
      "  --iscsi URL           reach the library over iSCSI, URL\n"
      "                        iscsi://[user@]host[:port]/iqn; the CHAP password from\n"
      "                        LIBISCSI_CHAP_PASSWORD\n"
      "  --trace FILE          write one line per SCSI command to FILE\n"
      "  --wait=SECONDS        how long to wait for a library another program uses (60)\n"
      "  --catalog FILE        the disk catalogue; by default\n"
      "                        $XDG_DATA_HOME/vintrel/catalog.sqlite3, with --simulate\n"
      "                        one of this run alone; postgresql://host/db for a site's\n"
      "                        catalogue on a server\n"
      "  --mtx-numbers         cells and drives as mtx numbers them: storage elements 1\n"
      "                        to 36 (cell n is n+1), drives 0 and 1\n"
      "  --help, --version     the usual texts\n"
      "\n"
      "Without --simulate or --iscsi the library is searched on the Linux SCSI-generic\n"
      "devices (/dev/sg*). " +
      std::string(numbering.mtx
                      ? "With --mtx-numbers cells are storage elements 1 (the\n"
                        "cleaning cartridge) to 36 (the import/export slot), drives 0 and 1.\n"
                      : "Cells are 0 (the cleaning cartridge) to 35 (the\n"
                        "import/export slot).\n") +
      "\n"
      "Exit status:\n"
      "  0  done\n"
      "  1  the library refused or failed (the message says why)\n"
      "  2  a bad command line, profile, state or trace file\n"
      "  3  no library found\n"
      "  4  the library is busy: another program used it for longer than --wait\n";
  return text;
}

// Gives the library's own cell numbers whatever numbering the operands use, in the order first
// named and each once: "4-6,5,1" gives 4, 5, 6, 1. No operands give an empty list, not a failure,
// so a caller for whom that means all disks must see to it itself.
std::optional<std::vector<int>> ImageCells(const std::vector<std::string>& operands,
                                           std::string& error, const Numbering& numbering) {
  std::vector<int> cells;
  std::set<int> seen;
  auto add = [&](int cell) {
    if (seen.insert(cell).second) cells.push_back(cell);
  };
  for (const std::string& operand : operands) {
    if (operand == "all") {
      // Leaves out cell 0, the cleaning cartridge, and cell 35, the import/export slot. The word
      // counts only as a whole operand: "1,all" is refused.
      for (int cell = 1; cell <= 34; ++cell) add(cell);
      continue;
    }
    std::size_t start = 0;
    // The `<=` gives an empty operand, or one that ends in a comma, one more empty part, which is
    // then refused: "3," is an error and not just 3.
    while (start <= operand.size()) {
      const std::size_t comma = std::min(operand.find(',', start), operand.size());
      const std::string part = operand.substr(start, comma - start);
      const std::size_t dash = part.find('-');
      const std::string low = part.substr(0, dash);
      // A single number is a range of one: "7" is read as 7 to 7. "5-" leaves `high` empty and
      // "1-2-3" makes it "2-3"; IsNumber refuses both.
      const std::string high = dash == std::string::npos ? low : part.substr(dash + 1);
      const int first = numbering.CellNumber(1), last = numbering.CellNumber(34);
      // IsNumber comes first, so that stoi sees digits only and cannot throw. A range that runs
      // backwards, such as 9-5, is refused rather than turned round.
      if (!IsNumber(low, first, last) || !IsNumber(high, first, last) ||
          std::stoi(low) > std::stoi(high)) {
        // An empty part would show nothing between the quotes, so the whole operand is named
        // instead.
        error = "'" + (part.empty() ? operand : part) + "' is not " +
                (numbering.mtx ? "a disk's storage element (2 to 35)" : "a disk cell (1 to 34)") +
                ", a range of them (5-9) or all";
        return std::nullopt;
      }
      // The loop counts in the user's numbers and converts each one: with --mtx-numbers "2-3" adds
      // cells 1 and 2.
      for (int number = std::stoi(low); number <= std::stoi(high); ++number)
        add(numbering.CellOf(number));
      start = comma + 1;
    }
  }
  return cells;
}

std::string VersionText() {
  return std::string("vintrelctl ") + VINTREL_VERSION + "\n";
}

}  // namespace vintrel::ctl
