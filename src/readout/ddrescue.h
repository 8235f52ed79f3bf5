#pragma once
// GNU ddrescue as the imager: its argument vector, the process (started through posix_spawnp,
// never a shell) and its mapfile, which says what was read and what could not be.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vintrel::readout {

inline constexpr const char* kDdrescueProgram = "ddrescue";
inline constexpr const char* kDdrescueMissingText =
    "GNU ddrescue is not installed (Debian package gddrescue).";

// One stretch of the device as the mapfile records it. Status: '+' read, '?' not tried yet,
// '*' not trimmed, '/' not scraped, '-' a bad sector.
struct Extent {
  uint64_t position = 0;
  uint64_t size = 0;
  char status = '?';
  bool operator==(const Extent&) const = default;
};

struct RescueMap {
  std::vector<Extent> extents;  // in the mapfile's order (ascending, without gaps)

  uint64_t BytesRead() const;
  uint64_t BytesNotRead() const;
  // Every stretch not read, whatever ddrescue had still planned for it; neighbours merged.
  std::vector<Extent> NotRead() const;
};

// The mapfile's text; nothing, with `error` naming the line, when it is not one.
std::optional<RescueMap> ParseMapfile(const std::string& text, std::string& error);
std::optional<RescueMap> ReadMapfile(const std::string& path, std::string& error);

struct RescueOptions {
  int retries = 3;       // retry passes over the stretches that failed
  bool direct = true;    // read past the page cache (-d) where the device allows it
  int sectorSize = 512;  // the device's logical block size
};

// The argument vector, the program's name first.
std::vector<std::string> DdrescueArguments(const std::string& device, const std::string& image,
                                           const std::string& mapfile,
                                           const RescueOptions& options);

// Whether `device` is a block device that opens for reading with O_DIRECT.
bool DirectAccessWorks(const std::string& device);
// The logical block size of a block device; 512 for anything else.
int SectorSize(const std::string& device);

// The version ddrescue names ("1.27"); nothing when it cannot be started (not installed).
std::optional<std::string> DdrescueVersion();

// A running ddrescue. Its screen output is dropped, its error output kept.
class Rescue {
 public:
  Rescue() = default;
  ~Rescue();  // interrupts and waits for a run still going
  Rescue(const Rescue&) = delete;
  Rescue& operator=(const Rescue&) = delete;

  // False, with the reason, when the program could not be started.
  bool Start(const std::vector<std::string>& args, std::string& error);
  bool Running() const { return pid_ > 0; }
  // Without waiting: true once the program has ended, with its wait status.
  bool Poll(int& waitStatus);
  int Wait();  // the wait status
  // Waits for the end, reading its error output meanwhile; the wait status. Interrupt may be
  // called from another thread meanwhile.
  int RunToEnd();
  // SIGINT: ddrescue writes its mapfile and stops, so a later run goes on from there.
  void Interrupt();
  // What it wrote on its error output, blanks at the end trimmed.
  std::string Errors() const;

 private:
  void Drain();

  std::mutex mutex_;  // pid_ and exited_ between RunToEnd and Interrupt
  pid_t pid_ = -1;
  bool exited_ = false;  // ended, not yet reaped: no signal may reach its process id
  int errors_ = -1;
  std::string errorText_;
};

// The wait status as a sentence: "" for exit 0, else "ddrescue ended with status 1: ..."
std::string DescribeEnd(int waitStatus, const std::string& errors);

}  // namespace vintrel::readout
