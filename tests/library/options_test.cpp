#include "library/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/options.h"

namespace vintrel::library {
namespace {

using ::testing::HasSubstr;

struct Accepted {
  std::vector<std::string> args;
  bool simulate;
  std::string profile;
  std::string trace;
};

// A style sheet Qt may read: a small regular file.
std::string StyleSheet() {
  const std::string path = ::testing::TempDir() + "/options_test.qss";
  std::ofstream(path) << "QWidget { }\n";
  return path;
}

TEST(Options, AcceptedForms) {
  const std::string qss = StyleSheet();
  const std::vector<Accepted> cases = {
      {{}, false, "", ""},
      {{"--simulate"}, true, "", ""},
      {{"--simulate=one-drive"}, true, "one-drive", ""},
      {{"--simulate=/tmp/a=b.profile"}, true, "/tmp/a=b.profile", ""},
      {{"--trace=/tmp/t.txt"}, false, "", "/tmp/t.txt"},
      {{"--trace", "/tmp/t.txt", "--simulate"}, true, "", "/tmp/t.txt"},
      {{"--trace", "-odd-name"}, false, "", "-odd-name"},  // a file name may start with a dash
      // Qt's options, with their values, are left for Qt.
      {{"-platform", "offscreen", "--simulate"}, true, "", ""},
      {{"--platform", "offscreen", "-style=fusion", "-style", "fusion", "-reverse"}, false, "", ""},
      {{"-qwindowgeometry", "800x600+0+0", "-stylesheet=" + qss, "-widgetcount"}, false, "", ""},
      {{"-stylesheet", qss}, false, "", ""},
      {{"-qmljsdebugger=port:1234", "-display", ":1", "-session", "x"}, false, "", ""},
  };
  std::string error;
  EXPECT_EQ(ParseOptions({"--simulate", "--state", "s.json"}, error)->statePath, "s.json");
  EXPECT_EQ(ParseOptions({"--state=s.json", "--simulate=one-drive"}, error)->statePath, "s.json");
  for (const Accepted& c : cases) {
    std::string error;
    const auto options = ParseOptions(c.args, error);
    const std::string where = ::testing::PrintToString(c.args);
    ASSERT_TRUE(options) << where << ": " << error;
    EXPECT_EQ(options->simulate, c.simulate) << where;
    EXPECT_EQ(options->profile, c.profile) << where;
    EXPECT_EQ(options->tracePath, c.trace) << where;
  }
}

TEST(Options, IscsiAddressInBothForms) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--iscsi=iscsi://h/iqn.x"},
        std::vector<std::string>{"--iscsi", "iscsi://h/iqn.x", "--trace", "/tmp/t.txt"}}) {
    std::string error;
    const auto options = ParseOptions(args, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->iscsiUrl, "iscsi://h/iqn.x");
    EXPECT_FALSE(options->simulate);
  }
}

TEST(Options, HelpAndVersion) {
  std::string error;
  EXPECT_TRUE(ParseOptions({"--help"}, error)->help);
  EXPECT_TRUE(ParseOptions({"-h"}, error)->help);
  EXPECT_TRUE(ParseOptions({"--version"}, error)->version);
  for (const char* text : {"--trace FILE", "--trace=FILE", "-platform", "0 ", "1 ", "2 "})
    EXPECT_THAT(app::UsageText(), HasSubstr(text));
}

std::string BigFile() {
  const std::string path = ::testing::TempDir() + "/options_test_big.qss";
  std::ofstream(path) << std::string((1 << 20) + 1, ' ');
  return path;
}

TEST(Options, ANoDisplayIsToldBeforeQtAbortsOverIt) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    bool lacks;
  } cases[] = {
      {{}, {}, true},
      {{"--simulate"}, {{"DISPLAY", ":0"}}, false},
      {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{"-platform", "xcb"}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{"-platform", "offscreen"}, {}, false},
      {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
      {{"--platform", "xcb:nograb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, false},  // Qt tries the next one
  };
  for (const auto& c : cases) {
    const bool lacks = app::LacksDisplay(c.args, [&](const char* name) {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? std::string() : it->second;
    });
#ifdef _WIN32
    EXPECT_FALSE(lacks);
#else
    EXPECT_EQ(lacks, c.lacks) << ::testing::PrintToString(c.args);
#endif
  }
}

TEST(Options, RefusedFormsNameTheArgument) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--simulate", "one-drive"}, "unexpected argument 'one-drive'"},
      {{"--simulate="}, "option '--simulate=' needs a profile name or file after the '='"},
      {{"--trace"}, "option '--trace' needs a file name"},
      {{"--trace="}, "option '--trace' needs a file name"},
      {{"--simulate", "-platform"}, "option '-platform' needs a value"},
      {{"-qmljsdebugger"}, "option '-qmljsdebugger' needs a value"},
      {{"-platform=offscreen"}, "unknown option '-platform=offscreen'"},  // Qt takes no '=' here
      {{"-reverse=1"}, "unknown option '-reverse=1'"},
      {{"--helpme"}, "unknown option '--helpme'"},
      {{"--simulatex"}, "unknown option '--simulatex'"},
      {{"--state=s.json"},
       "option '--state' keeps the emulated library's state and needs --simulate"},
      {{"--simulate", "--state"}, "option '--state' needs a file name"},
      {{"--iscsi"}, "option '--iscsi' needs an address (iscsi://[user@]host[:port]/target-iqn)"},
      {{"--iscsi="}, "option '--iscsi' needs an address (iscsi://[user@]host[:port]/target-iqn)"},
      {{"--simulate", "--iscsi=iscsi://h/iqn.x"},
       "options '--simulate' and '--iscsi' exclude each other"},
      // The next option taken for the file the option needs.
      {{"--trace", "--simulate"},
       "--trace needs a file name; '--simulate' looks like an option. Use --trace=FILE."},
      {{"--simulate", "--state", "-platform"},
       "--state needs a file name; '-platform' looks like an option. Use --state=FILE."},
      {{"--iscsi", "--trace=t"},
       "--iscsi needs an address; '--trace=t' looks like an option. Use --iscsi=URL."},
      // Qt would read anything whole: a folder, a device, a FIFO, a huge file.
      {{"-stylesheet=" + ::testing::TempDir()},
       "option '-stylesheet': " + ::testing::TempDir() + ": not a regular file"},
      {{"-stylesheet", BigFile()}, "option '-stylesheet': " + BigFile() + ": larger than 1 MiB"},
      // A huge or hostile argument is quoted short and printable.
      {{std::string(100000, 'x')}, "unexpected argument '" + std::string(80, 'x') + "...'"},
      {{"--x\x1b]0;pwn\a"}, "unknown option '--x\\x1b]0;pwn\\x07'"},
  };
  for (const auto& [args, expected] : cases) {
    std::string error;
    EXPECT_FALSE(ParseOptions(args, error)) << ::testing::PrintToString(args);
    EXPECT_EQ(error, expected);
  }
}

}  // namespace
}  // namespace vintrel::library
