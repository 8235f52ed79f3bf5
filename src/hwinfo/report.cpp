/*
 * Builds the report by appending to one string, from the system header through the bus and the
 * library to the end of the trace. The adapters are walked twice, first for what each says of
 * itself and then to send INQUIRY to its targets. A command that fails leaves a line with its
 * error text and the report goes on, so one silent device does not cost the rest. The library part
 * takes its address from LibraryIdentity, which the scan here does not fill in.
 */
#include "hwinfo/report.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/identity.h"
#include "common/text.h"
#include "hwinfo/pages.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"

namespace vintrel::hwinfo {
namespace {

// Bounds what LastLines holds in memory, however large the trace has grown.
constexpr std::streamoff kMaxTraceTail = 1 << 20;

std::string KernelText() {
#ifdef _WIN32
  // The version the system tells a program without a manifest can be an older one's; the build
  // number is the one to compare.
  OSVERSIONINFOA version{};
  // GetVersionExA tells the structure's version by this size and fails if it is not set before the
  // call.
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&version)) return "Windows";
#pragma GCC diagnostic pop
  return "Windows " + std::to_string(version.dwMajorVersion) + "." +
         std::to_string(version.dwMinorVersion) + " build " + std::to_string(version.dwBuildNumber);
#else
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
#endif
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // The text is 23 characters and its terminator, so 32 bytes leave room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

void Section(std::string& out, const std::string& title) {
  out += "\n[" + title + "]\n";
}

void AddLines(std::string& out, const Lines& lines) {
  for (const std::string& line : lines) out += line + "\n";
}

// 16 bytes a line after the offset; the zero padding after the last byte the device sent is
// summed up in one line.
std::string HexLines(const scsi::Bytes& data) {
  // `used` is the length up to the last byte that is not zero. With 36 bytes of which the last
  // nonzero one is at index 19, it is 20: lines at 0000 and 0010, the second with 4 bytes, then
  // "0014  zero to the end". An all-zero reply gives only the line for 0000, and an empty one
  // gives no line.
  std::size_t used = data.find_last_not_of('\0');
  used = used == scsi::Bytes::npos ? 0 : used + 1;
  std::string out;
  char offset[32];
  for (std::size_t at = 0; at < used; at += 16) {
    std::snprintf(offset, sizeof offset, "  %04zX  ", at);
    out += offset + scsi::HexDump(data.substr(at, std::min<std::size_t>(16, used - at))) + "\n";
  }
  if (used < data.size()) {
    std::snprintf(offset, sizeof offset, "%04zX", used);
    out += std::string("  ") + offset + "  zero to the end\n";
  }
  return out;
}

// One command routine's reply in hex, or its error text.
template <typename Read>
void AddReply(std::string& out, const std::string& what, Read read) {
  // Both start empty for each command, so no reply or error text carries over from the one before.
  // The size printed is that of the whole reply, including the zeros HexLines folds away.
  std::string errorText;
  scsi::Bytes data;
  if (read(errorText, data))
    out += what + " (" + std::to_string(data.size()) + " bytes):\n" + HexLines(data);
  else
    out += what + ": failed: " + errorText + "\n";
}

}  // namespace

// The file is opened at its end so that tellg gives its size; it is then read in one piece from
// `start` and searched backwards for line ends. Where the last MiB holds fewer than `count` lines,
// the result begins wherever that MiB begins, which may be inside a line.
std::string LastLines(const std::string& path, int count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  const std::streamoff start = size > kMaxTraceTail ? size - kMaxTraceTail : 0;
  in.seekg(start);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only what was really read, in case the file became shorter after its size was taken.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t at = text.size();
  // The newline that closes the last line is stepped over, or it would count as a line of its own.
  if (at > 0 && text[at - 1] == '\n') --at;
  // Stops just behind the newline that precedes the wanted lines. For "a\nb\nc\n" and a count of
  // 2, `at` starts at 5, meets newlines at indexes 3 and 1 and stops at 2, giving "b\nc\n". With
  // too few newlines it reaches 0 and the whole text is returned.
  for (int lines = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++lines == count) break;
  }
  std::string tail = text.substr(at);
  if (!tail.empty() && tail.back() != '\n') tail += '\n';
  return tail;
}

std::string DiagnosticReport(scsi::PassThrough& aspi, const ReportSource& source) {
  std::string out = "Vintrel diagnostic report\n";
  out += "Program: " + source.program + "\n";
  out += "Kernel: " + KernelText() + "\n";
  out += "Backend: " + Printable(source.backend) + "\n";
  out += "Written: " + UtcNow() + "\n";

  Section(out, "Bus");
  out += "Manager: " + Printable(aspi.ManagerDescription()) + "\n";
  const int adapters = aspi.AdapterCount();
  for (int adapter = 0; adapter < adapters; ++adapter) {
    // Has to come before the queries below, which take no adapter number and answer for the one
    // selected.
    aspi.SetHostAdapter(static_cast<int16_t>(adapter));
    out += "Adapter " + std::to_string(adapter) + ": " + Printable(aspi.HostAdapterName()) +
           ", own ID " + std::to_string(aspi.HostAdapterSCSIID()) + ", " +
           std::to_string(aspi.HostAdapterMaxSCSIID()) + " IDs, largest transfer " +
           std::to_string(aspi.MaxTransferLength()) + " bytes\n";
  }

  Section(out, "INQUIRY of every target");
  for (int adapter = 0; adapter < adapters; ++adapter) {
    aspi.SetHostAdapter(static_cast<int16_t>(adapter));
    int ids = aspi.HostAdapterMaxSCSIID();
    // An adapter that gives no number of IDs is still tried at 0 and 1; with 0 the loop would pass
    // it over.
    if (ids == 0) ids = 2;
    const int own = aspi.HostAdapterSCSIID();
    for (int id = 0; id < ids; ++id) {
      // The adapter's own ID is the sender of the commands, not a target.
      if (id == own) continue;
      const auto ha = static_cast<int16_t>(adapter);
      const auto target = static_cast<int16_t>(id);
      AddReply(out, std::to_string(adapter) + ":" + std::to_string(id),
               [&](std::string& errorText, scsi::Bytes& data) {
                 return scsi::jbInquiry(ha, target, aspi, errorText, data);
               });
    }
  }

  const LibraryIdentityRecord& identity = LibraryIdentity;
  Section(out, "Library");
  // An empty product name stands for no library. Only the library's sections are left out then;
  // the trace still follows.
  if (identity.productIdentification.empty()) {
    out += "No library was found.\n";
  } else {
    const int16_t ha = identity.hostAdapter;
    const int16_t id = identity.scsiId;
    out += "At " + std::to_string(ha) + ":" + std::to_string(id) + ": " +
           identity.vendorIdentification + " " + identity.productIdentification + ", " +
           std::to_string(identity.driveCount) + " drives\n";
    // The raw replies come before the information pages, which read the devices again, so the two
    // can differ if the library changed in between.
    AddReply(out, "Vendor page 30h", [&](std::string& errorText, scsi::Bytes& data) {
      return scsi::jbModeSense(ha, id, aspi, errorText, data, scsi::kVendorModePage);
    });
    struct Type {
      const char* name;
      int16_t code;
    };
    for (const Type& type : {Type{"Element status, accessor", scsi::kElementTypeTransport},
                             Type{"Element status, drives", scsi::kElementTypeDataTransfer},
                             Type{"Element status, cells", scsi::kElementTypeStorage}}) {
      AddReply(out, type.name, [&](std::string& errorText, scsi::Bytes& data) {
        return scsi::jbReadElementStatus(ha, id, aspi, errorText, data, type.code);
      });
    }
    Section(out, "Information: Accessor");
    AddLines(out, AccessorPage(aspi, identity));
    // Drive 2 gets its page only when the count is exactly 2; every other count, 0 included, gives
    // the page of drive 1 alone.
    for (int drive = 1; drive <= (identity.driveCount == 2 ? 2 : 1); ++drive) {
      Section(out, "Information: Drive " + std::to_string(drive));
      AddLines(out, DrivePage(aspi, identity, drive));
    }
    Section(out, "Information: SCSI Bus");
    // A fixed separator in place of the locale's keeps the numbers alike in reports from different
    // systems.
    AddLines(out, BusPage(aspi, identity, ","));
  }

  if (!source.tracePath.empty()) {
    Section(out, "The last " + std::to_string(kReportTraceLines) + " lines of the trace " +
                     source.tracePath);
    // A trace that cannot be read leaves the section's title with nothing under it.
    out += LastLines(source.tracePath, kReportTraceLines);
  }
  return out;
}

}  // namespace vintrel::hwinfo
