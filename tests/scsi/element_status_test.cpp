// READ ELEMENT STATUS read whole: the header's count of the report decides whether the routine
// asks again, and a report larger than one transfer comes in pieces by starting address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/replies.h"
#include "scsi/sense.h"
#include "support/scripted_passthrough.h"

namespace vintrel::scsi {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedCall;
using testing::ScriptedPassThrough;
using testing::ScriptedResult;

namespace es = element_status;

constexpr uint16_t kFirstCell = 3;
constexpr int kCells = 36;

// A changer with 36 storage elements (3 to 38) of `length`-byte descriptors, cell n full when n
// is odd. Like a real device it reports from the starting address on, counts the whole report in
// its headers and cuts the data at the allocation length, also inside a descriptor.
struct Changer {
  std::size_t length;

  Bytes Report(uint16_t start) const {
    Bytes descriptors;
    uint16_t first = 0;
    int count = 0;
    for (uint16_t element = std::max(start, kFirstCell); element < kFirstCell + kCells; ++element) {
      if (count++ == 0) first = element;
      Bytes d(length, '\0');
      PutWord16(d, 0, element);
      PutByte(d, es::kFlags, es::kAccessible | ((element - kFirstCell) % 2 ? es::kFull : 0));
      descriptors += d;
    }
    Bytes report(es::kFirstDescriptor, '\0');
    PutWord16(report, 0, first);
    PutWord16(report, 2, static_cast<uint16_t>(count));
    PutWord24(report, es::kReportByteCount, static_cast<uint32_t>(8 + descriptors.size()));
    PutByte(report, 8, kElementTypeStorage);
    PutWord16(report, es::kPageDescriptorLength, static_cast<uint16_t>(length));
    PutWord24(report, es::kPageByteCount, static_cast<uint32_t>(descriptors.size()));
    return report + descriptors;
  }

  ScriptedResult Answer(const ScriptedCall& call) const {
    if (call.opcode() != opcode::kReadElementStatus) return ScriptedResult::Ok();
    Bytes reply = Report(Word16At(call.cdb, 2));
    const std::size_t allocation = Word24At(call.cdb, 7);
    if (reply.size() > allocation) reply.resize(allocation);
    return ScriptedResult::Ok(reply);
  }
};

struct Read {
  bool ok;
  Bytes data;
  std::vector<std::string> commands;  // READ ELEMENT STATUS CDBs: start and allocation
};

Read ReadStorage(const Changer& changer, int32_t largestTransfer,
                 std::function<ScriptedResult(const ScriptedCall&)> fault = {}) {
  ScriptedPassThrough aspi;
  aspi.maxTransferLength = largestTransfer;
  aspi.responder = [&](const ScriptedCall& call) {
    if (fault && call.opcode() == opcode::kReadElementStatus && aspi.CommandLog().size() > 1)
      return fault(call);
    return changer.Answer(call);
  };
  Read read;
  std::string error;
  read.ok = jbReadElementStatus(0, 5, aspi, error, read.data, kElementTypeStorage);
  read.commands = aspi.CommandLog();
  return read;
}

std::vector<uint8_t> Flags(const Bytes& data) {
  std::vector<uint8_t> flags;
  const std::size_t length = es::StorageDescriptorLength(data);
  for (int cell = 0; cell < kCells; ++cell)
    if (es::DescriptorReported(data, static_cast<std::size_t>(cell), length))
      flags.push_back(ByteAt(data, es::StorageFlags(cell, length)));
  return flags;
}

std::vector<uint8_t> Expected() {
  std::vector<uint8_t> flags;
  for (int cell = 0; cell < kCells; ++cell)
    flags.push_back(es::kAccessible | (cell % 2 ? es::kFull : 0));
  return flags;
}

TEST(ElementStatus, AReportThatFitsIsReadOnce) {
  const Read read = ReadStorage(Changer{4}, 65536);
  ASSERT_TRUE(read.ok);
  EXPECT_THAT(read.commands, ElementsAre("B8 02 00 03 00 00 00 00 00 FF 00 00"));
  EXPECT_EQ(read.data.size(), 255u);
  EXPECT_EQ(Flags(read.data), Expected());
}

// 16-byte descriptors: 255 bytes hold cells 0 to 13 and two bytes of cell 14.
TEST(ElementStatus, ALongerReportIsAskedForWhole) {
  const Read read = ReadStorage(Changer{16}, 65536);
  ASSERT_TRUE(read.ok);
  EXPECT_THAT(read.commands, ElementsAre("B8 02 00 03 00 00 00 00 00 FF 00 00",
                                         "B8 02 00 03 00 00 00 00 02 50 00 00"));
  EXPECT_EQ(read.data, Changer{16}.Report(kFirstCell));
  EXPECT_EQ(Flags(read.data), Expected());
}

TEST(ElementStatus, BeyondTheLargestTransferInPiecesByStartingAddress) {
  // 300 bytes a transfer: 17 descriptors of 16 bytes after the headers.
  const Read read = ReadStorage(Changer{16}, 300);
  ASSERT_TRUE(read.ok);
  EXPECT_THAT(read.commands, ElementsAre("B8 02 00 03 00 00 00 00 00 FF 00 00",
                                         "B8 02 00 03 00 00 00 00 01 20 00 00",
                                         "B8 02 00 14 00 00 00 00 01 20 00 00",
                                         "B8 02 00 25 00 00 00 00 00 30 00 00"));
  // Put together, the pieces are the report the library would have sent at once.
  EXPECT_EQ(read.data, Changer{16}.Report(kFirstCell));
}

TEST(ElementStatus, AFailedPieceFailsTheRead) {
  const Read read = ReadStorage(Changer{16}, 300, [](const ScriptedCall&) {
    return ScriptedResult::Check(FixedSense(kSenseInvalidElementAddress));
  });
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.commands.size(), 2u);
}

// A library whose pieces stop short: the cells it never reported are not reported, never empty.
TEST(ElementStatus, CellsNeverReportedStayUnreported) {
  int pieces = 0;
  const Changer changer{16};
  const Read read = ReadStorage(changer, 300, [&](const ScriptedCall& call) {
    if (++pieces < 2) return changer.Answer(call);
    return ScriptedResult::Ok();  // an empty report from here on
  });
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(Flags(read.data).size(), 17u);
  EXPECT_FALSE(es::DescriptorReported(read.data, 17, 16));
  EXPECT_EQ(es::WholeReportLength(read.data), read.data.size());
}

}  // namespace
}  // namespace vintrel::scsi
