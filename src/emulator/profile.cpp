// Profile text format, one setting a line:
//
//   KEY = VALUE        '#' starts a comment; blank lines are ignored.
//
// Settings that a file does not give keep the values of the built-in profile "two-drive". A later
// line for a key replaces the earlier one, except `fault`, which adds a fault each time.
//
//   drives = 1 | 2
//   disks = CELLS                  cells holding a disk at power-on (default 1-20)
//   cleaning-cartridge = CELL | none   where the cleaning cartridge sits (default 0, its home)
//   unavailable = CELLS            cells that are not available (default none)
//   driveN.disk = CELL | unknown | none   drive N (1 or 2) holds the disk of CELL (1 to 35), whose
//                                  cell is then empty, or a disk whose source is not known
//   driveN.needs-cleaning = yes | no
//   driveN.cleaning-count = 0..255 head cleaning count
//   driveN.block-device = PATH | none   the block device node the system shows for drive N's disk
//                                  (an absolute path), for the panels and the mount check
//   temperature = 0..255           error detection temperature code (1 = 50 ... 4 = 65 deg C)
//   tray-eject-capacity = 0..35    the vendor page's capacity setting at power-on
//   empty-drive-not-ready = yes | no    an empty drive answers NOT READY 02/3A/00 (default yes)
//   operator.take-exported = yes | no   at a slot eject the operator takes the slot's disk out
//   operator.insert = yes | no     ... or, when the slot is empty, puts a new disk into it
//   absent = IDS                   SCSI IDs (0 to 6) that answer nothing, besides 1, 2 and 6
//   fault = OPCODE [target ID] [occurrence N] ANSWER [after]
//       OPCODE  the operation code in hex (A5, 0x05)
//       ANSWER  timeout | check KEY/ASC/ASCQ (hex, fixed-format sense; KEY 0 to F) |
//               check HH HH ... (the sense bytes as given, 00 to FF) | error NUMBER |
//               reset (the library powers on again as the command arrives) |
//               medium-changed (a magazine was opened meanwhile)
//       after   the command runs first, then the answer replaces its reply (a lost reply)
//   images = FOLDER                the disks' contents: FOLDER/0005.img is the image of the disk
//                                  whose home is cell 5; a disk without an image is blank
//   diskN.image = FILE             the image of the disk whose home is cell N (before `images`)
//       A relative FOLDER or FILE is found beside the profile file. While a disk with an image is
//       in a drive, the drive's block device is a read-only loop device over it (where the
//       process may attach one), else the image file.
//   vendor = TEXT                  the library's INQUIRY vendor, at most 8 bytes (QUORVEN)
//   product = TEXT                 ... and product, at most 16 bytes (K471-B2 or K471-B1 by the
//                                  drive count); "\xNN" gives any byte, "\\" a backslash. The
//                                  program finds the library by "QUORVEN" and "K471" in them.
//   serial = TEXT | none           the library's unit serial number (VPD page 0x80), at most 64
//                                  bytes, escapes as above (K471A00001); none: the page is not
//                                  offered, and the supported pages list names only itself
//   time.OPCODE = SECONDS          device time of the command with this operation code (hex)
//   time.spinup = SECONDS          how long a drive answers 02/04/01 after a load (default 5)
//   time-scale = FACTOR            factor on every device time, 0 = instant (files: 0.1); a
//                                  scaled time past its command's time-out is cut to it
//                                  (CommandTimeoutClass), with a warning
//   timeout-time = SECONDS         how long an injected time-out takes to answer (default 20)
//
// CELLS and IDS are lists of numbers and ranges separated by commas ("1-20, 35"), or "none".
// Numbers are decimal; SECONDS and FACTOR may have a fraction ("0.3"). Errors read "SOURCE:LINE:
// what is wrong", quoting at most 80 characters of the text at fault. A profile file is a regular
// file of at most 1 MiB.

#include "emulator/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "common/text.h"
#include "scsi/cdb.h"
#include "scsi/results.h"
#include "scsi/sense.h"

namespace vintrel::emulator {
namespace {

constexpr double kMaxSeconds = 3600;
constexpr double kMaxTimeScale = 10;

// A line's problem; the parser adds the source and line number.
struct LineError {
  std::string what;
};

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<long> ToNumber(const std::string& text, int base = 10) {
  std::string t = text;
  if (base == 16 && (t.starts_with("0x") || t.starts_with("0X"))) t = t.substr(2);
  // A sign is no part of a hex byte; from_chars would take "-1" as -1.
  if (base == 16 && !t.empty() && t[0] == '-') return std::nullopt;
  long value = 0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, value, base);
  if (t.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

int Number(const std::string& text, int min, int max, const char* what) {
  const auto value = ToNumber(text);
  if (!value) throw LineError{"bad number " + Quoted(text)};
  if (*value < min || *value > max)
    throw LineError{std::string(what) + " " + Shown(text) + " is out of range (" +
                    std::to_string(min) + " to " + std::to_string(max) + ")"};
  return static_cast<int>(*value);
}

// Seconds or a factor: decimal with an optional fraction, from 0 to `max`.
double Decimal(const std::string& text, double max, const char* what) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw LineError{"bad number " + Quoted(text)};
  if (!(value >= 0 && value <= max)) {
    std::ostringstream range;
    range << std::string(what) << " " << Shown(text) << " is out of range (0 to " << max << ")";
    throw LineError{range.str()};
  }
  return value;
}

// An absolute path of printable characters, or "none" for no block device.
std::string BlockDevicePath(const std::string& text) {
  if (text == "none") return {};
  constexpr std::size_t kMaxPath = 4096;
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F;
  });
  if (!text.starts_with('/') || !printable || text.size() >= kMaxPath)
    throw LineError{"expected an absolute device path or none, not " + Quoted(text)};
  return text;
}

// A file's path of printable characters, absolute or relative to the profile file's folder.
std::string ImagePath(const std::string& text) {
  constexpr std::size_t kMaxPath = 4096;
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= ' ' && static_cast<unsigned char>(c) < 0x7F;
  });
  if (text.empty() || !printable || text.size() >= kMaxPath)
    throw LineError{"expected a path, not " + Quoted(text)};
  return text;
}

// A device text with escapes: "\\xNN" for any byte (so that odd text can be given), "\\\\" for
// the backslash; at most `maximum` bytes.
std::string DeviceBytes(const std::string& text, std::size_t maximum, const char* what) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      const bool hex = i + 3 < text.size() && text[i + 1] == 'x';
      const auto byte = hex ? ToNumber(text.substr(i + 2, 2), 16) : std::nullopt;
      if (!byte)
        throw LineError{"bad escape in the " + std::string(what) + ": " +
                        Quoted(text.substr(i, 4)) + " (\\xNN or \\\\)"};
      out += static_cast<char>(*byte);
      i += 3;
    }
  }
  if (out.size() > maximum)
    throw LineError{"the " + std::string(what) + " is at most " + std::to_string(maximum) +
                    " bytes"};
  return out;
}

// A number of seconds as a person writes it: "36000", "0.5".
std::string Plain(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

const char* ClassName(scsi::TimeoutClass timeoutClass) {
  switch (timeoutClass) {
    case scsi::TimeoutClass::Probe:
      return "probe";
    case scsi::TimeoutClass::Status:
      return "status";
    case scsi::TimeoutClass::Motion:
      break;
  }
  return "motion";
}

bool YesNo(const std::string& text) {
  if (text == "yes") return true;
  if (text == "no") return false;
  throw LineError{"expected yes or no, not " + Quoted(text)};
}

// "1-20, 35" or "none"; `duplicate` names what a number given twice means, or null to allow it.
std::set<int> NumberList(const std::string& text, int min, int max, const char* what,
                         const char* duplicate) {
  std::set<int> out;
  if (text == "none") return out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    item = Trim(item);
    const auto dash = item.find('-', 1);
    const int first = Number(Trim(item.substr(0, dash)), min, max, what);
    const int last =
        dash == std::string::npos ? first : Number(Trim(item.substr(dash + 1)), min, max, what);
    if (last < first) throw LineError{"bad range " + Quoted(item)};
    for (int n = first; n <= last; ++n) {
      if (!out.insert(n).second && duplicate)
        throw LineError{std::string(what) + " " + std::to_string(n) + " " + duplicate};
    }
  }
  return out;
}

std::optional<int> CellOrNone(const std::string& text, int min) {
  if (text == "none") return std::nullopt;
  return Number(text, min, kCellCount - 1, "cell");
}

uint8_t HexByteValue(const std::string& word) {
  const auto value = ToNumber(word, 16);
  if (!value || word.size() > 4 || *value > 0xFF)
    throw LineError{"sense bytes are not hex: " + Quoted(word)};
  return static_cast<uint8_t>(*value);
}

Fault ParseFault(const std::string& value) {
  auto words = Words(value);
  Fault fault;
  if (words.size() > 1 && words.back() == "after") {
    fault.afterRunning = true;
    words.pop_back();
  }
  if (words.empty()) throw LineError{"a fault needs an operation code and an answer"};
  const auto op = ToNumber(words[0], 16);
  if (!op || *op > 0xFF) throw LineError{"bad operation code " + Quoted(words[0])};
  fault.opcode = static_cast<uint8_t>(*op);
  std::size_t i = 1;
  auto next = [&](const char* what) -> const std::string& {
    if (i >= words.size()) throw LineError{std::string("missing ") + what};
    return words[i++];
  };
  for (;;) {
    const std::string& word = next("answer: timeout, check, error, reset or medium-changed");
    if (word == "target") {
      fault.target = Number(next("target ID"), 0, kBusIds - 1, "ID");
    } else if (word == "occurrence") {
      fault.occurrence = Number(next("occurrence"), 1, 1 << 30, "occurrence");
    } else if (word == "timeout") {
      fault.answer = FaultAnswer::Timeout;
      break;
    } else if (word == "reset") {
      fault.answer = FaultAnswer::Reset;
      break;
    } else if (word == "medium-changed") {
      fault.answer = FaultAnswer::MediumChanged;
      break;
    } else if (word == "error") {
      fault.answer = FaultAnswer::Error;
      fault.errorNumber = Number(next("error number"), 1, 1 << 30, "error number");
      break;
    } else if (word == "check") {
      fault.answer = FaultAnswer::CheckCondition;
      const std::string& first = next("sense bytes");
      if (first.find('/') != std::string::npos) {
        std::istringstream in(first);
        std::string part;
        std::vector<uint8_t> code;
        while (std::getline(in, part, '/')) code.push_back(HexByteValue(part));
        if (code.size() != 3) throw LineError{"expected KEY/ASC/ASCQ, not " + Quoted(first)};
        if (code[0] > 0x0F)
          throw LineError{"sense key " + first.substr(0, first.find('/')) +
                          " is out of range (0 to F)"};
        fault.sense = scsi::FixedSense({code[0], code[1], code[2]});
      } else {
        fault.sense.push_back(static_cast<char>(HexByteValue(first)));
        while (i < words.size()) fault.sense.push_back(static_cast<char>(HexByteValue(words[i++])));
      }
      break;
    } else {
      throw LineError{"unknown fault word " + Quoted(word)};
    }
  }
  if (i != words.size()) throw LineError{"unexpected " + Quoted(words[i]) + " after the answer"};
  return fault;
}

// Reads the lines; the cross-checks between settings run once all are read, blaming the later of
// the lines involved.
class Parser {
 public:
  explicit Parser(Profile& profile) : p_(profile) {}

  void Line(const std::string& key, const std::string& value, int line) {
    lines_[key] = line;
    if (key == "drives") {
      p_.driveCount = Number(value, 1, kMaxDrives, "drive count");
    } else if (key == "disks") {
      p_.diskCells = NumberList(value, 0, kCellCount - 1, "cell", "holds two cartridges");
    } else if (key == "cleaning-cartridge") {
      p_.cleaningCartridgeCell = CellOrNone(value, 0);
    } else if (key == "unavailable") {
      p_.unavailableCells = NumberList(value, 0, kCellCount - 1, "cell", nullptr);
    } else if (key == "temperature") {
      p_.temperatureCode = Number(value, 0, 255, "temperature code");
    } else if (key == "tray-eject-capacity") {
      p_.trayEjectCapacity = Number(value, 0, kCellCount - 1, "capacity");
    } else if (key == "empty-drive-not-ready") {
      p_.emptyDriveNotReady = YesNo(value);
    } else if (key == "operator.take-exported") {
      p_.operatorTakesExported = YesNo(value);
    } else if (key == "operator.insert") {
      p_.operatorInserts = YesNo(value);
    } else if (key == "absent") {
      p_.absentTargets = NumberList(value, 0, kBusIds - 1, "ID", nullptr);
      if (p_.absentTargets.count(7)) throw LineError{"ID 7 is the adapter's own ID"};
    } else if (key == "vendor") {
      p_.vendor = DeviceBytes(value, 8, "vendor");
    } else if (key == "product") {
      p_.product = DeviceBytes(value, 16, "product");
    } else if (key == "serial") {
      p_.unitSerialNumber =
          value == "none" ? std::nullopt : std::optional(DeviceBytes(value, 64, "serial"));
    } else if (key == "fault") {
      p_.faults.push_back(ParseFault(value));
    } else if (key == "time.spinup") {
      p_.spinUpTime = Decimal(value, kMaxSeconds, "spin-up time");
    } else if (key.starts_with("time.")) {
      const std::string code = key.substr(5);
      const auto op = ToNumber(code, 16);
      if (!op || *op > 0xFF) throw LineError{"bad operation code " + Quoted(code)};
      p_.commandTimes[static_cast<uint8_t>(*op)] = Decimal(value, kMaxSeconds, "device time");
      timeLines_[static_cast<uint8_t>(*op)] = line;
    } else if (key == "time-scale") {
      p_.timeScale = Decimal(value, kMaxTimeScale, "time scale");
    } else if (key == "timeout-time") {
      p_.timeoutTime = Decimal(value, kMaxSeconds, "time-out time");
    } else if (key == "images") {
      p_.imagesFolder = ImagePath(value);
    } else if (key.starts_with("disk") && key.ends_with(".image")) {
      const std::string number = key.substr(4, key.size() - 4 - 6);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        throw LineError{"unknown key " + Quoted(key)};
      p_.diskImages[Number(number, 1, kCellCount - 1, "cell")] = ImagePath(value);
    } else if (key.starts_with("drive") && key.find('.') != std::string::npos) {
      DriveLine(key, value, line);
    } else {
      throw LineError{"unknown key " + Quoted(key)};
    }
  }

  // A drive's disk comes from its cell, which is then empty: a default list of disks loses that
  // cell; a `disks` line of the profile's own that names it holds two cartridges (CrossCheck).
  void Settle() {
    if (lines_.count("disks")) return;
    for (const auto& drive : p_.drives)
      if (drive.diskFromCell) p_.diskCells.erase(*drive.diskFromCell);
  }

  // A device time that, scaled, outlasts its command's time-out would only ever answer the
  // time-out (the host gives up first): it is cut to the time-out, and the user told.
  void CapDeviceTimes(const std::string& sourceName) {
    if (p_.timeScale <= 0) return;
    std::map<int, std::string> byLine;
    for (auto& [opcode, seconds] : p_.commandTimes) {
      const scsi::TimeoutClass timeoutClass = CommandTimeoutClass(opcode);
      const double limit = scsi::TimeoutMs(timeoutClass) / 1000.0;
      if (seconds * p_.timeScale <= limit) continue;
      char key[16];
      std::snprintf(key, sizeof key, "time.%02X", opcode);
      const int line = timeLines_[opcode];
      byLine[line] = sourceName + ":" + std::to_string(line) + ": " + key + " at time-scale " +
                     Plain(p_.timeScale) + " takes " + Plain(seconds * p_.timeScale) +
                     " s, past the " + ClassName(timeoutClass) + " time-out of " + Plain(limit) +
                     " s: it takes " + Plain(limit) + " s";
      seconds = limit / p_.timeScale;
    }
    for (auto& [line, warning] : byLine) p_.warnings.push_back(std::move(warning));
  }

  // Answers the line to blame and the problem, if any.
  std::optional<std::pair<int, std::string>> CrossCheck() const {
    if (p_.driveCount < 2 && driveLine_[1])
      return Blame({"drives", "drive2"}, "drive 2 does not exist in a one-drive library");
    if (p_.cleaningCartridgeCell && p_.diskCells.count(*p_.cleaningCartridgeCell))
      return Blame({"disks", "cleaning-cartridge"},
                   "cell " + std::to_string(*p_.cleaningCartridgeCell) +
                       " holds two cartridges (a disk and the cleaning cartridge)");
    for (int d = 0; d < kMaxDrives; ++d) {
      const auto& cell = p_.drives[d].diskFromCell;
      const std::string drive = "drive" + std::to_string(d + 1);
      if (!cell) continue;
      if (p_.diskCells.count(*cell))
        return Blame({"disks", drive + ".disk"}, "cell " + std::to_string(*cell) +
                                                     " holds two cartridges (its disk is in " +
                                                     "drive " + std::to_string(d + 1) + ")");
      if (p_.cleaningCartridgeCell == cell)
        return Blame({"cleaning-cartridge", drive + ".disk"},
                     "cell " + std::to_string(*cell) +
                         " holds two cartridges (the cleaning cartridge and the disk in drive " +
                         std::to_string(d + 1) + ")");
      if (d == 1 && p_.drives[0].diskFromCell == cell)
        return Blame({"drive1.disk", "drive2.disk"},
                     "the disk of cell " + std::to_string(*cell) + " cannot be in both drives");
    }
    return std::nullopt;
  }

 private:
  void DriveLine(const std::string& key, const std::string& value, int line) {
    const auto dot = key.find('.');
    const std::string field = key.substr(dot + 1);
    const std::string number = key.substr(5, dot - 5);
    if ((field != "disk" && field != "needs-cleaning" && field != "cleaning-count" &&
         field != "block-device") ||
        number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
      throw LineError{"unknown key " + Quoted(key)};
    const int drive = Number(number, 1, kMaxDrives, "drive");
    DriveSetup& setup = p_.drives[drive - 1];
    driveLine_[drive - 1] = line;
    // Under the drive's plain name, so that "drive01.disk" is blamed as "drive1.disk".
    lines_["drive" + std::to_string(drive)] = line;
    lines_["drive" + std::to_string(drive) + "." + field] = line;
    if (field == "disk") {
      setup.diskOfUnknownOrigin = value == "unknown";
      setup.diskFromCell = setup.diskOfUnknownOrigin ? std::nullopt : CellOrNone(value, 1);
    } else if (field == "block-device") {
      setup.blockDevice = BlockDevicePath(value);
    } else if (field == "needs-cleaning")
      setup.needsCleaning = YesNo(value);
    else
      setup.headCleaningCount = Number(value, 0, 255, "cleaning count");
  }

  std::pair<int, std::string> Blame(std::initializer_list<std::string> keys,
                                    std::string what) const {
    int line = 0;
    for (const std::string& key : keys) {
      const auto it = lines_.find(key);
      if (it != lines_.end()) line = std::max(line, it->second);
    }
    return {line, std::move(what)};
  }

  Profile& p_;
  std::map<std::string, int> lines_;
  std::map<uint8_t, int> timeLines_;  // the line of each time.OPCODE
  int driveLine_[kMaxDrives] = {0, 0};
};

}  // namespace

scsi::TimeoutClass CommandTimeoutClass(uint8_t opcode) {
  namespace op = scsi::opcode;
  switch (opcode) {
    case op::kMoveMedium:
    case op::kInitializeElementStatus:
    case op::kTrayEject:
    case op::kTrayLoad:
    case op::kCleanDrive:
      return scsi::TimeoutClass::Motion;
    case op::kTestUnitReady:
    case op::kInquiry:
    case op::kRequestSense:
    case op::kReportLuns:
      return scsi::TimeoutClass::Probe;
    default:
      return scsi::TimeoutClass::Status;
  }
}

double DefaultCommandTime(uint8_t opcode) {
  namespace op = scsi::opcode;
  switch (opcode) {
    case op::kMoveMedium:
      return 6;
    case op::kInitializeElementStatus:
      return 30;
    case op::kTrayEject:
    case op::kTrayLoad:
      return 3;
    case op::kCleanDrive:
      return 45;
    case op::kReadElementStatus:
      return 0.3;
    case op::kModeSelect6:
      return 0.2;
    default:  // TEST UNIT READY, INQUIRY, MODE SENSE, PREVENT/ALLOW and whatever else
      return 0.005;
  }
}

Profile TwoDriveProfile() {
  return Profile{};
}

Profile OneDriveProfile() {
  Profile p;
  p.driveCount = 1;
  return p;
}

std::optional<Profile> ParseProfile(const std::string& text, const std::string& sourceName,
                                    std::string& error, const Profile& base) {
  Profile profile = base;
  Parser parser(profile);
  // An editor's byte-order mark is no part of the first key.
  std::istringstream in(text.starts_with(kByteOrderMark) ? text.substr(3) : text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find('\0') != std::string::npos) {
      error = sourceName + ":" + std::to_string(number) + ": a NUL byte";
      return std::nullopt;
    }
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    try {
      const auto eq = line.find('=');
      const std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
      if (key.empty() || key.find_first_of(" \t") != std::string::npos)
        throw LineError{"not a setting: " + Quoted(line) + " (expected KEY = VALUE)"};
      const std::string value = Trim(line.substr(eq + 1));
      if (value.empty()) throw LineError{"no value for " + Quoted(key)};
      parser.Line(key, value, number);
    } catch (const LineError& e) {
      error = sourceName + ":" + std::to_string(number) + ": " + e.what;
      return std::nullopt;
    }
  }
  parser.Settle();
  if (const auto problem = parser.CrossCheck()) {
    error = sourceName + ":" + std::to_string(problem->first) + ": " + problem->second;
    return std::nullopt;
  }
  parser.CapDeviceTimes(sourceName);
  return profile;
}

namespace {
Profile Scaled(Profile profile, double scale) {
  profile.timeScale = scale;
  return profile;
}

std::optional<Profile> BuiltInProfile(const std::string& name) {
  if (name.empty() || name == "two-drive")
    return Scaled(TwoDriveProfile(), kDemonstrationTimeScale);
  if (name == "one-drive") return Scaled(OneDriveProfile(), kDemonstrationTimeScale);
  if (name == "realistic") return Scaled(TwoDriveProfile(), 1);
  return std::nullopt;
}
}  // namespace

bool IsProfileFile(const std::string& nameOrPath) {
  return !BuiltInProfile(nameOrPath);
}

std::optional<Profile> LoadProfile(const std::string& nameOrPath, std::string& error) {
  if (auto builtIn = BuiltInProfile(nameOrPath)) return builtIn;
  auto fail = [&](const std::string& what) {
    error = Shown(nameOrPath) + ": " + what;
    return std::nullopt;
  };
  auto cannotRead = [&](int reason) {
    return fail(std::string("cannot read the profile (") + std::strerror(reason) + ")");
  };
  // Checked before opening, so that a device is never opened, and again on the open file, which
  // is the one read. Opened without blocking, so that a FIFO cannot hold the program up.
  struct stat info {};
  if (::stat(nameOrPath.c_str(), &info) != 0) return cannotRead(errno);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
#ifdef _WIN32
  const int fd = ::open(nameOrPath.c_str(), O_RDONLY | O_BINARY);  // no FIFOs; sizes as stat says
#else
  const int fd = ::open(nameOrPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) return cannotRead(errno);
  std::string text;
  int readError = 0;
  if (::fstat(fd, &info) != 0) {
    readError = errno;
  } else if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  } else {
    // One byte past the limit tells a file that grew since the check.
    text.resize(kMaxProfileBytes + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  if (readError) return cannotRead(readError);
  if (text.size() > kMaxProfileBytes) return fail("larger than 1 MiB");
  auto profile = ParseProfile(text, Shown(nameOrPath), error,
                              Scaled(TwoDriveProfile(), kDemonstrationTimeScale));
  if (!profile) return profile;
  // Images named relative to the profile are found beside it.
  const std::size_t slash = nameOrPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : nameOrPath.substr(0, slash + 1);
  auto besideProfile = [&](std::string& path) {
    if (!path.empty() && path[0] != '/') path = (folder == "." ? "./" : folder) + path;
  };
  besideProfile(profile->imagesFolder);
  for (auto& [cell, path] : profile->diskImages) besideProfile(path);
  return profile;
}

}  // namespace vintrel::emulator
