#pragma once
// The diagnostic report to attach to a question: the program and the kernel, the bus as the
// pass-through reports it, the INQUIRY data of every target, the library's vendor page and raw
// element status, the information pages, and the end of the trace. Holds nothing secret.

#include <string>

#include "scsi/passthrough.h"

namespace vintrel::hwinfo {

struct ReportSource {
  std::string program;    // "vintrelctl 0.1.0"
  std::string backend;    // how the bus is reached, with nothing secret in it
  std::string tracePath;  // the trace's file, "" without one
};

constexpr int kReportTraceLines = 200;

// Scans every adapter and ID itself; the library's sections need LibraryIdentity set (by the
// start-up's search) and say so when it is not.
std::string DiagnosticReport(scsi::PassThrough& aspi, const ReportSource& source);

// The last `count` lines of a file (of at most its last MiB), "" when it cannot be read.
std::string LastLines(const std::string& path, int count);

}  // namespace vintrel::hwinfo
