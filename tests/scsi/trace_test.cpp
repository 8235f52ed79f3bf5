// The trace line format.
#include "scsi/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/sense.h"
#include "support/scripted_passthrough.h"

namespace vintrel::scsi {
namespace {

using testing::ScriptedPassThrough;
using testing::ScriptedResult;

std::vector<std::string> Lines(std::FILE* f) {
  std::rewind(f);
  std::vector<std::string> out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  return out;
}

TEST(Trace, OneLinePerExecuteCall) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ScriptedPassThrough inner;
  inner.Queue(ScriptedResult::Check(FixedSense(kSensePowerOn)));
  inner.Queue(ScriptedResult::Ok());
  inner.Queue(ScriptedResult::Ok());
  inner.Queue(ScriptedResult::Ok());
  inner.Queue(ScriptedResult::Timeout());
  inner.Queue(ScriptedResult::Error(1003));
  TracePassThrough trace(f, inner);
  std::string error;
  jbModeSelect(0, 5, trace, error, 12);
  jbTestUnitReady(1, 3, trace, error);
  jbTestUnitReady(0, 6, trace, error);
  EXPECT_THAT(
      Lines(f),
      ::testing::ElementsAre(
          "0:5 00 00 00 00 00 00 => check 70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 00 00 00",
          "0:5 00 00 00 00 00 00 => ok", "0:5 00 00 00 00 00 00 => ok",
          "0:5 15 00 00 00 12 00 | 11 00 00 00 30 0C 33 E8 1E 03 00 0C 00 00 00 00 00 00 => ok",
          "1:3 00 00 00 00 00 00 => timeout", "0:6 00 00 00 00 00 00 => error 1003"));
  std::fclose(f);
}

TEST(Trace, MoveMediumExampleLine) {
  std::FILE* f = std::tmpfile();
  ScriptedPassThrough inner;
  TracePassThrough trace(f, inner);
  trace.SetHostAdapter(0);
  trace.SetSCSIID(5);
  trace.SetCDBSize(12);
  trace.SetCDB(MoveMediumCdb(8, 1));
  trace.Execute();
  EXPECT_THAT(Lines(f), ::testing::ElementsAre("0:5 A5 00 00 00 00 08 00 01 00 00 00 00 => ok"));
  std::fclose(f);
}

TEST(Trace, UnwritablePathIsNamed) {
  std::string error;
  auto stream = TracePassThrough::OpenStream("/nonexistent-dir/trace.txt", error);
  EXPECT_EQ(stream, nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("/nonexistent-dir/trace.txt"));
  EXPECT_THAT(error, ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace vintrel::scsi
