// The trace line format.
#include "scsi/trace.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/sense.h"
#include "support/scripted_passthrough.h"
#include "support/temp_dir.h"
#include "support/transfer.h"

namespace vintrel::scsi {
namespace {

using testing::ScriptedPassThrough;
using testing::ScriptedResult;

// Reads the trace back from its start and returns it without the newlines. The stream is left at
// its end. A line of 512 characters or more would come back in pieces, because fgets fills at most
// 511 at a time.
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

TEST(Trace, OneLinePerCommand) {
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
  ASSERT_EQ(testing::RunCommand(trace), 0);
  EXPECT_THAT(Lines(f), ::testing::ElementsAre("0:5 A5 00 00 00 00 08 00 01 00 00 00 00 => ok"));
  std::fclose(f);
}

// A decorator hands the routine's time-out class and the backend's transport status through.
TEST(Trace, ForwardsTimeoutClassAndTransportStatus) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ScriptedPassThrough inner;
  TracePassThrough trace(f, inner);
  std::string error;
  jbMoveMedium(0, 5, trace, error, 3, 1);
  // Stops the test here if the count differs, since calls[3] below would otherwise be read out of
  // range.
  ASSERT_EQ(inner.calls.size(), 4u);
  EXPECT_EQ(inner.calls[0].timeout, TimeoutClass::Probe);
  EXPECT_EQ(inner.calls[3].timeout, TimeoutClass::Motion);

  // The queue is empty again by now, so this result answers the next call. Status 0x08 is BUSY in
  // SCSI; the trace adds it in brackets after the error number.
  ScriptedResult busy = ScriptedResult::Error(1002);
  busy.transport.scsiStatus = 0x08;
  busy.transport.residual = 0;
  inner.Queue(busy);
  jbTestUnitReady(0, 5, trace, error);
  EXPECT_EQ(trace.Transport().scsiStatus, 0x08);
  EXPECT_EQ(trace.Transport().residual, 0);
  // The four calls of jbMoveMedium wrote lines too, so only the last one is compared.
  EXPECT_EQ(Lines(f).back(), "0:5 00 00 00 00 00 00 => error 1002 (status 0x08)");
  std::fclose(f);
}

#ifndef _WIN32
// FIFOs and device files: POSIX only.
std::string ReadAll(int fd) {
  // Reads until end of file or an error. On a non-blocking descriptor that includes a FIFO that is
  // empty while a writer still holds it open, so the call does not wait for more.
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Paths that cannot take a trace are refused at once, without blocking.
TEST(TracePath, RefusedPaths) {
  const vintrel::testing::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "no process reads the trace FIFO " + fifo},
      {dir / "missing/trace.txt", "cannot write the trace file " + (dir / "missing/trace.txt") +
                                      ": No such file or directory"},
      {dir.path().string(),
       "cannot write the trace file " + dir.path().string() + ": Is a directory"},
  };
  // A plain blocking open of a FIFO for writing waits for a reader, so an OpenStream that did this
  // would hang on the first case instead of failing.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(TracePassThrough::OpenStream(c.path, error), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
  }
}

// A regular file is truncated; a FIFO that a process reads gets the lines as they come.
TEST(TracePath, FileAndReadFifo) {
  const vintrel::testing::TempDir dir;
  const std::string file = dir.Write("trace.txt", "an older trace, longer than the new one\n");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader must be there before OpenStream, which refuses a FIFO that nobody reads. O_NONBLOCK
  // lets this open return without waiting for a writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {file, fifo}) {
    std::string error;
    // A failed write is reported through the callback, which fails the test.
    auto stream = TracePassThrough::OpenStream(
        path, error, [](const std::string& message) { ADD_FAILURE() << message; });
    ASSERT_NE(stream, nullptr) << error;
    stream->WriteLine("0:5 00 00 00 00 00 00 => ok\n");
  }
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0:5 00 00 00 00 00 00 => ok\n");
  // The line waits in the FIFO after the stream is gone, because this read end has stayed open.
  EXPECT_EQ(ReadAll(reader), "0:5 00 00 00 00 00 00 => ok\n");
  close(reader);
}

// A write that fails is named once, and the trace ends there; the program goes on.
TEST(TracePath, FailedWriteIsNamedOnce) {
  const vintrel::testing::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Both paths open without trouble and fail only when written to: /dev/full answers each write
  // with "no space left".
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/full", "vintrel: cannot write the trace file /dev/full: No space left on device"},
      // The reader went away: no SIGPIPE ends the program.
      {fifo, "vintrel: cannot write the trace file " + fifo + ": Broken pipe"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    std::string error;
    auto stream = TracePassThrough::OpenStream(
        c.path, error, [&](const std::string& message) { reports.push_back(message); });
    ASSERT_NE(stream, nullptr) << error;
    // Close the reader only after OpenStream has succeeded. Closed earlier, the FIFO would be
    // refused at opening and no write would be tried.
    if (c.path == fifo) close(reader);
    TracePassThrough trace(stream, std::make_unique<ScriptedPassThrough>());
    std::string text;
    // Three commands run through the trace, yet exactly one report is expected, so the later lines
    // must not report the failure again.
    for (int i = 0; i < 3; ++i) jbTestUnitReady(0, 5, trace, text);
    EXPECT_THAT(reports, ::testing::ElementsAre(c.message));
    EXPECT_TRUE(stream->failed());
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace vintrel::scsi
