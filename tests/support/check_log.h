#pragma once
// The log of a check program that runs outside the test framework (in the guest, or against it):
// one line per check, "PASS what: detail" or "FAIL what: detail", then "N passed, N failed".

#include <cstdio>
#include <string>

namespace vintrel::testing {

class CheckLog {
 public:
  void Check(bool ok, const std::string& what, const std::string& detail) {
    std::printf("%s %s: %s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.c_str());
    std::fflush(stdout);
    ++(ok ? passed_ : failed_);
  }
  // Prints the closing line; the exit status: 0 only when something passed and nothing failed.
  int Close() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace vintrel::testing
