#pragma once
// `vintrelctl check`: the set-up as sysfs and /dev show it, one line a finding, each either fine
// or what to do: the SCSI-generic nodes and what each is, whether the library's and its drives'
// may be opened (and, where not, why and the remedy), whether the kernel's changer driver holds
// the library.

#include <functional>
#include <string>
#include <vector>

namespace vintrel::ctl {

struct CheckSystem {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev";
  std::string udevRule;  // the rule installed with the program
  // Opens and closes a node for reading and writing without blocking: 0, or the errno.
  std::function<int(const std::string& path)> tryOpen;
};

// The real system, with the installed rule's path.
CheckSystem RealCheckSystem(const std::string& udevRule);

struct Finding {
  bool ok = true;
  std::string text;
};

std::vector<Finding> CheckNodes(const CheckSystem& system);

// "ok   TEXT" or "fix  TEXT".
std::string FindingLine(const Finding& finding);

}  // namespace vintrel::ctl
