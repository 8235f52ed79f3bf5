// The console acts on what a box is for, whatever it says: a reworded box keeps what a script sees
// and what the workflow is answered, and the old wording alone changes nothing.
#include "ctl/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/screen.h"
#include "support/captured_stream.h"

namespace vintrel::ctl {
namespace {

using ::testing::HasSubstr;

struct Case {
  const char* name;
  BoxKind kind;
  int style;
  std::string text;
  bool waitAtTray;
  bool unmount;
  int answer;
  bool failed;
  bool trayLeftOut;
  const char* out;  // expected on standard output; "" when nothing
  const char* err;  // expected on standard error; "" when nothing
};

TEST(Console, ActsOnTheKindOfTheBoxNotItsWording) {
  const std::string reworded =
      std::string("Open tray: finish there, then confirm.") + kCrLf + "Ok?";
  const std::string mounted = std::string("Disk 1 is in use at /media/x.") + kCrLf + "Let it go?";
  const Case cases[] = {
      {"a reworded tray box waits for Enter", BoxKind::kTrayWait, kStyleInformation, reworded, true,
       false, kAnswerOk, false, false, "Press Enter to go on.", ""},
      {"a reworded tray box with --no-wait leaves the tray out", BoxKind::kTrayWait,
       kStyleInformation, reworded, false, false, kAnswerOk, false, true, "Open tray", ""},
      {"the tray box's old wording on a plain message is a failure", BoxKind::kMessage,
       kStyleInformation, "Remove the disk and click OK - to reload the tray.", true, false,
       kAnswerOk, true, false, "", "to reload the tray."},
      {"a reworded mount question without --unmount keeps the disk", BoxKind::kMountedDisk,
       kStyleExclamationOkCancel, mounted, true, false, kAnswerCancel, true, false, "",
       "Disk 1 is in use at /media/x.\nUnmount it first, or pass --unmount"},
      {"a reworded mount question with --unmount lets it go", BoxKind::kMountedDisk,
       kStyleExclamationOkCancel, mounted, true, true, kAnswerOk, false, false, "", ""},
      {"the mount question's old wording on a plain message is a failure", BoxKind::kMessage,
       kStyleExclamation, "Unmount it and send it home?", true, true, kAnswerOk, true, false, "",
       "Unmount it and send it home?"},
      {"a reworded note goes to standard output", BoxKind::kNote, kStyleInformation,
       "Drive 2's disk went to slot 35.", true, false, kAnswerOk, false, false,
       "Drive 2's disk went to slot 35.", ""},
      {"the note's old wording on a plain message is a failure", BoxKind::kMessage,
       kStyleInformation, "had no known cell and was moved to slot 35.", true, false, kAnswerOk,
       true, false, "", "had no known cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedStream out;
    testing::CapturedStream err;
    testing::CapturedStream in;
    std::fputs("\n", in.get());
    std::rewind(in.get());
    ConsoleSettings settings;
    settings.waitAtTray = c.waitAtTray;
    settings.unmountMounted = c.unmount;
    settings.out = out.get();
    settings.err = err.get();
    settings.in = in.get();
    Console console(settings);

    int answer = -1;
    bool leftOut = false;
    try {
      answer = MsgBox(c.text, c.style, c.kind);
    } catch (const TrayLeftOut&) {
      leftOut = true;
    }
    EXPECT_EQ(leftOut, c.trayLeftOut);
    if (!leftOut) {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(console.failed(), c.failed);
    if (*c.out)
      EXPECT_THAT(out.Text(), HasSubstr(c.out));
    else
      EXPECT_EQ(out.Text(), "");
    if (*c.err)
      EXPECT_THAT(err.Text(), HasSubstr(c.err));
    else
      EXPECT_EQ(err.Text(), "");
  }
}

}  // namespace
}  // namespace vintrel::ctl
