#pragma once
// What the emulated library holds at power-on and how it misbehaves: the layout of the device as
// data, read from a small text file (format: profile.cpp, profiles/example.profile).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scsi/passthrough.h"

namespace vintrel::emulator {

constexpr int kCellCount = 36;         // cells 0 to 35
constexpr int kCleaningCell = 0;       // home of the cleaning cartridge
constexpr int kImportExportCell = 35;  // the import/export slot
constexpr int kMaxDrives = 2;
constexpr int kBusIds = 8;  // IDs 0 to 7 on adapter 0
constexpr const char* kDefaultUnitSerialNumber = "K471A00001";

// How an injected fault answers.
enum class FaultAnswer {
  Timeout,         // error 1000
  CheckCondition,  // error 1001 with `sense` in the sense buffer
  Error,           // error `errorNumber`
  // The library powers on again as the command arrives: drives keep their disks, the tray lock
  // clears, the capacity setting is the power-on one. The command answers 06/29/00, and so does
  // the next command to every other target.
  Reset,
  // Someone opened a magazine or the door meanwhile: the command answers 06/28/00.
  MediumChanged,
};

// A command that fails. It matches by operation code, and by target SCSI ID when `target` is set;
// `occurrence` n fires on the n-th matching command only (counted from power-on), none on every
// one. A fault answers before the target is reached, so also for an absent target and ahead of a
// pending unit attention (which stays pending); the device state is left as it was. With
// `afterRunning` the target runs the command first and its own reply is lost, as when a reply
// goes missing on the bus after the device has acted.
struct Fault {
  uint8_t opcode = 0;
  std::optional<int> target;
  std::optional<int> occurrence;
  FaultAnswer answer = FaultAnswer::Timeout;
  scsi::Bytes sense;    // CheckCondition: handed back byte for byte
  int errorNumber = 0;  // Error
  bool afterRunning = false;
};

struct DriveSetup {
  std::optional<int> diskFromCell;  // the drive holds the disk of this cell (1 to 35) at power-on
  bool needsCleaning = false;
  int headCleaningCount = 0;         // 0 to 255
  bool diskOfUnknownOrigin = false;  // holds a disk whose source the library does not know
  std::string blockDevice{};         // the node the system shows for its disk; empty: none
};

// The device time a command takes at scale 1, in seconds, where the profile sets none: what a
// real MO library takes (a move 6 s, the inventory 30 s, probes 5 ms).
double DefaultCommandTime(uint8_t opcode);

// The time-out class the program's command routines give a command with this operation code:
// motion for moves, the inventory, the tray and cleaning; probe for TEST UNIT READY, INQUIRY,
// REQUEST SENSE and REPORT LUNS; status for the rest.
scsi::TimeoutClass CommandTimeoutClass(uint8_t opcode);

// The scale of the built-in demonstration profiles and of profile files that set none: a move
// in 0.6 s, the start-up inventory in 3 s.
constexpr double kDemonstrationTimeScale = 0.1;

// Defaults are the built-in profile "two-drive", except the time scale: a profile built in code
// runs instantly (0); LoadProfile gives the named profiles and the files theirs.
struct Profile {
  int driveCount = 2;                            // 1 or 2
  std::set<int> diskCells = MakeRange(1, 20);    // cells holding a disk at power-on
  std::optional<int> cleaningCartridgeCell = 0;  // none: no cleaning cartridge
  std::set<int> unavailableCells;                // cells that are not available
  DriveSetup drives[kMaxDrives];                 // [0] drive 1, [1] drive 2
  int temperatureCode = 3;                       // byte 9 of page 0x30
  int trayEjectCapacity = 0;                     // the page's setting at power-on, 0 to 35
  bool emptyDriveNotReady = true;                // an empty drive answers NOT READY 02/3A/00
  bool operatorTakesExported = true;             // takes a disk out of the slot at a slot eject
  bool operatorInserts = true;                   // puts a new disk into an empty slot then
  std::set<int> absentTargets;                   // SCSI IDs that answer time-out, besides 1, 2, 6
  std::vector<Fault> faults;
  std::map<uint8_t, double> commandTimes;  // seconds at scale 1, by operation code; others default
  double timeScale = 0;                    // factor on every device time; 0 = instant
  double timeoutTime = 20;                 // seconds an injected time-out takes, before the scale
  std::string imagesFolder;                // FOLDER/0005.img: the image of the disk of cell 5
  std::map<int, std::string> diskImages;   // by the disk's home cell, before imagesFolder
  double spinUpTime = 5;  // seconds a drive takes to become ready after a load, before the scale
  // What was not taken as written, one sentence each ("SOURCE:LINE: ..."), for the user.
  std::vector<std::string> warnings;
  // The library's INQUIRY texts, any bytes (blank-padded to 8 and 16); empty: "QUORVEN" and
  // "K471-B2" or "K471-B1" by the drive count.
  std::string vendor;
  std::string product;
  // VPD page 0x80's number, any bytes; none: the library offers no such page.
  std::optional<std::string> unitSerialNumber = std::string(kDefaultUnitSerialNumber);

  // Seconds at scale 1 that a command with this operation code takes.
  double CommandTime(uint8_t opcode) const {
    const auto set = commandTimes.find(opcode);
    return set != commandTimes.end() ? set->second : DefaultCommandTime(opcode);
  }

  static std::set<int> MakeRange(int first, int last) {
    std::set<int> out;
    for (int n = first; n <= last; ++n) out.insert(n);
    return out;
  }
};

// The layouts of the built-in profiles, instant (scale 0).
Profile TwoDriveProfile();
Profile OneDriveProfile();

// Parses the profile text; `sourceName` names it in errors, settings it does not give keep the
// values of `base`. On failure answers nothing and sets `error` to "SOURCE:LINE: what is wrong".
std::optional<Profile> ParseProfile(const std::string& text, const std::string& sourceName,
                                    std::string& error, const Profile& base = TwoDriveProfile());

constexpr std::size_t kMaxProfileBytes = 1 << 20;

// "" and "two-drive" give the default, "one-drive" the one-drive library, both at the
// demonstration's scale; "realistic" the two-drive library at full device time. Anything else is
// a file path, of a regular file of at most kMaxProfileBytes, read over "two-drive". Errors as
// ParseProfile, or "PATH: cannot read the profile (reason)", "PATH: not a regular file",
// "PATH: larger than 1 MiB".
std::optional<Profile> LoadProfile(const std::string& nameOrPath, std::string& error);

// Whether LoadProfile reads `nameOrPath` from a file.
bool IsProfileFile(const std::string& nameOrPath);

}  // namespace vintrel::emulator
