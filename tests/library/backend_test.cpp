// The choice of backend from the options: a trace that would overwrite the profile is refused.
#include "library/backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.h"

namespace vintrel::library {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same file by device and inode, however it is named, is refused before either is opened
// for writing; another file takes the trace.
TEST(Backend, TraceFileIsNotTheProfile) {
  const vintrel::testing::TempDir dir;
  const std::string profile = dir.Write("lab.profile", "drives = 1\n");
  const std::string hardLink = dir / "hard";
  std::filesystem::create_hard_link(profile, hardLink);
  const std::string dotted = dir.path().string() + "/./lab.profile";
  // An older trace beside it: another file, though on the same volume.
  const std::string other = dir.Write("trace.txt", "an older trace\n");

  struct Case {
    std::string trace;
    std::string error;  // empty: the backend is made
  };
  const Case cases[] = {
      {profile, "the trace file is the profile"},
      {hardLink, "the trace file is the profile"},
      {dotted, "the trace file is the profile"},
      {other, ""},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
#ifndef _WIN32  // symbolic links need a privilege on Windows
  const std::string symLink = dir / "soft";
  std::filesystem::create_symlink(profile, symLink);
  all.push_back({symLink, "the trace file is the profile"});
#endif
  for (const auto& c : all) {
    Options options;
    options.simulate = true;
    options.profile = profile;
    options.tracePath = c.trace;
    std::string error;
    const scsi::PassThroughFactory factory = MakePassThroughFactory(options, error);
    EXPECT_EQ(static_cast<bool>(factory), c.error.empty()) << c.trace;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Contents(profile), "drives = 1\n");
    if (factory) {
      EXPECT_EQ(factory()->AdapterCount(), 1);
    }
  }
}

// A path of 100,000 bytes is named by its first 80 in every refusal, not echoed whole.
TEST(Backend, AHugePathIsQuotedShort) {
  const std::string huge = std::string(100000, 'x');
  const std::string shown = std::string(80, 'x') + "...";
  for (const char* which : {"profile", "state", "trace"}) {
    Options options;
    options.simulate = true;
    if (which == std::string("profile")) options.profile = huge;
    if (which == std::string("state")) options.statePath = huge;
    if (which == std::string("trace")) options.tracePath = huge;
    std::string error;
    EXPECT_FALSE(MakePassThroughFactory(options, error)) << which;
    EXPECT_NE(error.find(shown), std::string::npos) << which << ": " << error.substr(0, 200);
    EXPECT_LT(error.size(), 200u) << which;
  }
}

// What the diagnostic report says of the backend never holds a password, whatever the address.
TEST(Backend, DescriptionHoldsNoPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"iscsi://host/iqn.x:lib", "iSCSI, iscsi://host/iqn.x:lib"},
      {"iscsi://op@host:3261/iqn.x:lib", "iSCSI, iscsi://op@host:3261/iqn.x:lib"},
      {"iscsi://op%secret@host/iqn.x:lib", "iSCSI, iscsi://op@host/iqn.x:lib"},
      {"iscsi://op:secret@host/iqn.x:lib", "iSCSI, iscsi://op@host/iqn.x:lib"},
  };
  for (const auto& [url, text] : cases) {
    Options options;
    options.iscsiUrl = url;
    EXPECT_EQ(BackendDescription(options), text);
  }
  Options options;
  options.simulate = true;
  options.statePath = "s.json";
  EXPECT_EQ(BackendDescription(options),
            "the emulated library, profile two-drive, state file s.json");
}

}  // namespace
}  // namespace vintrel::library
