#pragma once
// What the library is doing while a command runs, in the operator's words, and the name its
// duration is remembered by.

#include <string>

#include "scsi/passthrough.h"

namespace vintrel::mainwindow {

struct Activity {
  std::string text;       // "Moving disk 0005 to drive 1"
  std::string operation;  // "move"; empty for a command whose duration is not remembered
};

// From the CDB of a command to the library; a command it does not name is "Waiting for the
// library".
Activity ActivityOf(const scsi::Bytes& cdb);

// "Moving disk 0005 to drive 1 ... 3 s"
std::string ActivityLine(const Activity& activity, int elapsedSeconds);
// "about 6 s", the estimate rounded to whole seconds (at least 1).
std::string EstimateText(double seconds);
// The settings key of an operation's duration on one library, e.g.
// "durations/QUORVEN K471-B2/move"; a separator in the names cannot open a group of its own.
std::string DurationKey(const std::string& vendor, const std::string& product,
                        const std::string& operation);

}  // namespace vintrel::mainwindow
