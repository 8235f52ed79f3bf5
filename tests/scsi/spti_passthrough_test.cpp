// The SPTI backend against a fake Windows: ports and class devices by name, a scripted inquiry
// data answer per port, and a scripted answer per pass-through request.
#include "scsi/spti_passthrough.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/results.h"
#include "scsi/spti_layout.h"

namespace vintrel::scsi {
namespace {

using namespace spti;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Writes the least significant byte first, as the Windows structures hold their 32-bit fields:
// 100000 (0x000186A0) goes out as A0 86 01 00.
void PutLe32(Bytes& data, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) PutByte(data, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// One logical unit as the port lists it.
struct Lun {
  int path = 0;
  int target = 0;
  int lun = 0;
  bool claimed = false;
  int peripheral = 0x08;  // qualifier and device type
};

// An IOCTL_SCSI_GET_INQUIRY_DATA answer: one bus per entry of `buses`, each with its own id and
// its units chained in the order given.
Bytes InquiryAnswer(const std::vector<std::pair<int, std::vector<Lun>>>& buses) {
  Bytes answer;
  PutByte(answer, bus_info::kBusCount, static_cast<uint8_t>(buses.size()));
  // The bus table comes first and the unit entries follow it, so the first unit starts right
  // behind the last bus entry. With one bus that is kFirstBus + kBusSize, the offset the chain
  // tests below compute for themselves.
  std::size_t next = bus_info::kFirstBus + buses.size() * bus_info::kBusSize;
  // Zero-filling the table gives a bus without units an inquiry data offset of 0.
  answer.resize(next, '\0');
  for (std::size_t b = 0; b < buses.size(); ++b) {
    const std::size_t bus = bus_info::kFirstBus + b * bus_info::kBusSize;
    const auto& [ownId, luns] = buses[b];
    PutByte(answer, bus + bus_info::kLogicalUnitCount, static_cast<uint8_t>(luns.size()));
    PutByte(answer, bus + bus_info::kInitiatorBusId, static_cast<uint8_t>(ownId));
    // `link` is where the offset of the next unit has to be written: first the bus entry's own
    // field, then the kNextOffset field of the unit just added. Offsets count from the start of
    // the answer, not from the entry.
    std::size_t link = bus + bus_info::kInquiryDataOffset;
    for (const Lun& lun : luns) {
      PutLe32(answer, link, static_cast<uint32_t>(next));
      PutByte(answer, next + inquiry_data::kPathId, static_cast<uint8_t>(lun.path));
      PutByte(answer, next + inquiry_data::kTargetId, static_cast<uint8_t>(lun.target));
      PutByte(answer, next + inquiry_data::kLun, static_cast<uint8_t>(lun.lun));
      PutByte(answer, next + inquiry_data::kDeviceClaimed, lun.claimed ? 1 : 0);
      PutLe32(answer, next + inquiry_data::kInquiryDataLength, 36);
      PutByte(answer, next + inquiry_data::kInquiryData, static_cast<uint8_t>(lun.peripheral));
      // Fills the entry up to its full 36 bytes of inquiry data, of which only the first was set.
      // It must happen before `next` is taken from the size, or the following unit would overlap
      // this one. The last unit's kNextOffset stays 0, which ends the chain.
      answer.resize(next + inquiry_data::kInquiryData + 36, '\0');
      link = next + inquiry_data::kNextOffset;
      next = answer.size();
    }
  }
  return answer;
}

// What the fake device answers to one pass-through request.
struct Reply {
  int status = 0;
  Bytes sense;
  int transferred = -1;  // bytes of the data phase moved, -1 for all of them
  Bytes data;            // copied into the data-in buffer, at most its length
  uint32_t error = 0;    // DeviceIoControl fails with this Windows error
};

// A copy of one pass-through request, taken before the reply alters the block, so `length` is what
// the backend asked for and not what was moved. `dataOut` is filled for data-out requests only.
struct Request {
  std::string path;
  Bytes cdb;
  int targetId = 0;
  int dataIn = 0;
  uint32_t length = 0;
  uint32_t timeout = 0;
  Bytes dataOut;
};

// One path the fake can open. An empty `inquiry` or `address` makes the matching control code fail
// with kInvalidFunction, so a default-made Device opens but answers no query. `openError` does not
// affect opens without write access.
struct Device {
  uint32_t openError = 0;    // for a read-write open
  Bytes inquiry;             // a port's answer
  Bytes address;             // a class device's SCSI_ADDRESS
  uint32_t maxTransfer = 0;  // a port's capabilities, 0 for none
};

// Stands in for the system calls of SptiBus. Tests fill `devices` and `respond` beforehand and
// read the recorded vectors afterwards. The functions handed out by System() capture `this`, so
// the object must stay in place and outlive every bus made from it.
class FakeWindows {
 public:
  // A claimed unit's class device, at port:target.
  void AddClassDevice(const std::string& path, int port, int target) {
    // Bytes other than port and target stay zero, so the unit sits at path 0, LUN 0.
    Bytes where(address::kSize, '\0');
    PutByte(where, address::kPortNumber, static_cast<uint8_t>(port));
    PutByte(where, address::kTargetId, static_cast<uint8_t>(target));
    devices[path].address = where;
  }

  SptiSystem System() {
    SptiSystem system;
    system.open = [this](const std::string& path, bool readWrite, SptiHandle& handle) -> uint32_t {
      const auto it = devices.find(path);
      if (it == devices.end()) return win_error::kFileNotFound;
      if (readWrite) {
        // Recorded before the error check, so a refused read-write open shows up in `opens` too.
        // Opens for reading alone are not recorded, which lets a test prove that the layout was
        // read without asking for access.
        opens.push_back(path);
        if (it->second.openError) return it->second.openError;
      }
      // Each open gets a fresh number, and `paths_` keeps it after the close, so close and ioctl
      // can look up the path. A handle that was never given out makes at() throw.
      handle = next_++;
      paths_[handle] = path;
      return 0;
    };
    system.ioctl = [this](SptiHandle handle, uint32_t code, void* in, uint32_t inSize, void* out,
                          uint32_t outSize, uint32_t& returned) {
      return Ioctl(paths_.at(handle), code, in, inSize, out, outSize, returned);
    };
    system.close = [this](SptiHandle handle) { closes.push_back(paths_.at(handle)); };
    // Only access denied has a text. For other errors the empty string makes the backend fall back
    // to the number, as the sharing violation test expects with "Windows error 32".
    system.errorText = [](uint32_t error) {
      return error == win_error::kAccessDenied ? "Access is denied" : "";
    };
    system.report = [this](const std::string& message) { reports.push_back(message); };
    return system;
  }

  std::map<std::string, Device> devices;
  std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{}; };
  std::vector<std::string> opens;  // read-write opens, the ones commands use
  std::vector<std::string> closes;
  std::vector<Request> requests;
  std::vector<std::string> reports;

 private:
  uint32_t Ioctl(const std::string& path, uint32_t code, void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t& returned) {
    const Device& device = devices.at(path);
    // Shared by the three query codes: empty bytes mean the device does not support the query, and
    // an answer larger than the caller's buffer fails without copying a part of it.
    auto answer = [&](const Bytes& bytes) -> uint32_t {
      if (bytes.empty()) return win_error::kInvalidFunction;
      if (bytes.size() > outSize) return win_error::kInsufficientBuffer;
      std::memcpy(out, bytes.data(), bytes.size());
      returned = static_cast<uint32_t>(bytes.size());
      return 0;
    };
    switch (code) {
      case kIoctlGetInquiryData:
        return answer(device.inquiry);
      case kIoctlGetAddress:
        return answer(device.address);
      case kIoctlGetCapabilities: {
        if (!device.maxTransfer) return win_error::kInvalidFunction;
        Bytes caps(capabilities::kSize, '\0');
        PutLe32(caps, capabilities::kMaximumTransferLength, device.maxTransfer);
        return answer(caps);
      }
      case kIoctlPassThroughDirect:
        break;
      default:
        return win_error::kInvalidFunction;
    }
    // The results are written back into the block that arrived as input, so the caller sees them
    // only if both pointers name the same block.
    EXPECT_EQ(in, out);
    EXPECT_EQ(inSize, sizeof(PassThroughDirectWithSense));
    auto& block = *static_cast<PassThroughDirectWithSense*>(in);
    PassThroughDirect& r = block.request;
    EXPECT_EQ(r.length, sizeof r);
    // The fake writes sense straight into the block's `sense` member, so the offset the backend
    // announces has to point there.
    EXPECT_EQ(r.senseInfoOffset, offsetof(PassThroughDirectWithSense, sense));
    Request request{path,
                    Bytes(reinterpret_cast<char*>(r.cdb), r.cdbLength),
                    r.targetId,
                    r.dataIn,
                    r.dataTransferLength,
                    r.timeOutValue,
                    {}};
    if (r.dataIn == kDataOut) {
      request.dataOut.assign(static_cast<char*>(r.dataBuffer), r.dataTransferLength);
    }
    // Recorded before the reply is worked out, so a request that fails with a Windows error still
    // counts in `requests`.
    requests.push_back(request);
    const Reply reply = respond(request);
    // Returns with the block untouched: no status, count or sense comes back, which is why these
    // cases expect TransportStatus::kUnknown.
    if (reply.error) return reply.error;
    if (r.dataIn == kDataIn) {
      // Copies at most the requested length, whatever count is reported below. Short(3) on an
      // 8-byte request therefore puts eight bytes into the buffer but reports three.
      std::memcpy(r.dataBuffer, reply.data.data(),
                  std::min<std::size_t>(reply.data.size(), r.dataTransferLength));
    }
    // With -1 the field keeps the requested length, which reads as a complete transfer. The value
    // is not limited here: 4000 is reported as it stands, and the backend has to clamp it.
    if (reply.transferred >= 0) r.dataTransferLength = static_cast<uint32_t>(reply.transferred);
    // Sense is cut to the room the backend offered, and the length field then becomes the number
    // of bytes really written. A reply without sense thus reports 0.
    const std::size_t sense = std::min<std::size_t>(reply.sense.size(), r.senseInfoLength);
    std::memcpy(block.sense, reply.sense.data(), sense);
    r.senseInfoLength = static_cast<uint8_t>(sense);
    r.scsiStatus = static_cast<uint8_t>(reply.status);
    returned = outSize;
    return 0;
  }

  SptiHandle next_ = 0x100;
  std::map<SptiHandle, std::string> paths_;
};

// Port 0: the library's changer at 3 claimed by the changer driver, its MO drive at 4 claimed
// by the disk driver, an unclaimed unit at 5; no port 1; port 2 readable by nobody.
class SptiTest : public ::testing::Test {
 protected:
  SptiTest() {
    // The class devices below make the search match port and target together: Changer0 shares only
    // the target with the library's changer, PhysicalDrive0 only the port. PhysicalDrive1 does not
    // exist, so reaching PhysicalDrive2 means going on past a missing number.
    fake.devices[SptiPortPath(0)].inquiry = InquiryAnswer(
        {{7, {{0, 3, 0, true, 0x08}, {0, 4, 0, true, 0x07}, {0, 5, 0, false, 0x08}}}});
    fake.devices[SptiPortPath(0)].maxTransfer = 128 * 1024;
    fake.AddClassDevice("\\\\.\\Changer0", 1, 3);  // another port's changer
    fake.AddClassDevice("\\\\.\\Changer1", 0, 3);
    fake.AddClassDevice("\\\\.\\PhysicalDrive0", 0, 1);
    fake.AddClassDevice("\\\\.\\PhysicalDrive2", 0, 4);
  }

  std::shared_ptr<SptiBus> Bus() {
    // Made on first use, so a test can still change `fake.devices` before its first command. Later
    // calls share the same bus, and with it the layout and the open handles.
    if (!bus_) bus_ = std::make_shared<SptiBus>(fake.System());
    return bus_;
  }

  // Sends one command through a new SptiPassThrough, so whatever carries over between two calls
  // lives in the shared bus. The CDB is Test Unit Ready even when a data phase is asked for, since
  // the fake does not interpret it. Without `in`, the data goes to a local buffer and is dropped.
  int Run(int port, int target, DataPhase phase = DataPhase::None, int length = 0,
          TimeoutClass timeout = TimeoutClass::Status, Bytes* in = nullptr) {
    SptiPassThrough pt(Bus());
    pt.SetHostAdapter(static_cast<int16_t>(port));
    pt.SetSCSIID(static_cast<int16_t>(target));
    pt.SetCDBSize(kCdb6);
    pt.SetCDB(TestUnitReadyCdb());
    pt.SetTimeoutClass(timeout);
    Bytes data;
    const int number = pt.Transfer(phase, Bytes(), length, in ? *in : data);
    // Sense and transport status belong to the instance, which ends with this call, so they are
    // copied out for the test.
    last_sense = pt.SenseBuffer();
    last_transport = pt.Transport();
    return number;
  }

  // Must stay declared before `bus_`: members are destroyed in reverse order, and the bus calls
  // the fake's close function as it goes.
  FakeWindows fake;
  Bytes last_sense;
  TransportStatus last_transport;

 private:
  std::shared_ptr<SptiBus> bus_;
};

// The count is the highest port plus one, so ports 0, 2 and 3 give 4 and the missing port 1 leaves
// a hole. The id limit is likewise the highest counted target plus one: 5 gives 6 on port 0. On
// port 3 only target 1 counts, giving 2, and the own id is the first bus's 6, not the second's 5.
TEST_F(SptiTest, BusLayoutFromEachPortsInquiryData) {
  // Units on another path, at another LUN or not present at all do not count.
  fake.devices[SptiPortPath(3)].inquiry = InquiryAnswer(
      {{6, {{0, 9, 1}, {0, 2, 0, false, 0x7F}, {0, 1, 0, false, 0x01}}}, {5, {{1, 12, 0}}}});
  fake.devices[SptiPortPath(2)];  // there, its inquiry data unreadable
  SptiPassThrough pt(Bus());
  EXPECT_EQ(pt.AdapterCount(), 4);
  const struct {
    int port;
    int maxIds;
    int ownId;
    std::string name;
  } cases[] = {
      {0, 6, 7, "\\\\.\\Scsi0:"},
      {1, 0, -1, ""},
      {2, 0, -1, "\\\\.\\Scsi2:"},
      {3, 2, 6, "\\\\.\\Scsi3:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    pt.SetHostAdapter(static_cast<int16_t>(c.port));
    EXPECT_EQ(pt.HostAdapterMaxSCSIID(), c.maxIds);
    EXPECT_EQ(pt.HostAdapterSCSIID(), c.ownId);
    EXPECT_EQ(pt.HostAdapterName(), c.name);
  }
  const SptiBusLayout& layout = Bus()->Layout();
  // An assertion rather than an expectation, because the next line dereferences the unit.
  ASSERT_TRUE(layout.Unit(3, 1));
  EXPECT_EQ(layout.Unit(3, 1)->deviceType, 0x01);
  EXPECT_FALSE(layout.Unit(3, 9));
  EXPECT_FALSE(layout.Unit(3, 2));
  EXPECT_FALSE(layout.Unit(3, 12));
  pt.SetHostAdapter(0);
  EXPECT_EQ(pt.MaxTransferLength(), 128 * 1024);
  pt.SetHostAdapter(3);
  EXPECT_EQ(pt.MaxTransferLength(), 64 * 1024);  // no capabilities: a safe default
  // The layout was read without asking for access.
  EXPECT_THAT(fake.opens, IsEmpty());
}

// Feeds the parser damaged answers directly, without a bus. Units read before the damage are kept;
// only the rest of the chain is dropped.
TEST(SptiInquiryData, ChainsThatLeaveTheBufferOrLoopEndThere) {
  const Bytes answer = InquiryAnswer({{7, {{0, 1, 0}, {0, 2, 0}}}});
  const std::size_t first = bus_info::kFirstBus + bus_info::kBusSize;
  // Repeats the entry size InquiryAnswer uses, so the two must change together.
  const std::size_t second = first + inquiry_data::kInquiryData + 36;
  EXPECT_EQ(ReadSptiInquiryData(answer).units.size(), 2u);

  Bytes loop = answer;
  // The second unit points back to the first. Each is still listed once, so the count stays 2.
  PutLe32(loop, second + inquiry_data::kNextOffset, static_cast<uint32_t>(first));
  EXPECT_EQ(ReadSptiInquiryData(loop).units.size(), 2u);

  Bytes outside = answer;
  // The offset lies far beyond the end of the answer, so the first unit is kept and the second is
  // never reached.
  PutLe32(outside, first + inquiry_data::kNextOffset, 100000);
  EXPECT_EQ(ReadSptiInquiryData(outside).units.size(), 1u);

  // Cut inside the second entry: it is not read.
  EXPECT_EQ(ReadSptiInquiryData(answer.substr(0, second + 6)).units.size(), 1u);
  // No bus at all, or a buffer too short for the bus table.
  EXPECT_THAT(ReadSptiInquiryData(MakeBytes({0, 0, 0, 0})).units, IsEmpty());
  EXPECT_EQ(ReadSptiInquiryData(MakeBytes({1, 0, 0, 0, 0, 7})).ownId, -1);
}

// Targets 3 and 4 are claimed and go to their class devices; target 5 is unclaimed and goes to the
// port, where the target id in the request selects the unit. The fourth command reuses the first
// one's handle, hence four requests but three opens.
TEST_F(SptiTest, ClaimedUnitsTakeCommandsThroughTheirClassDevice) {
  EXPECT_EQ(Run(0, 3), 0);
  EXPECT_EQ(Run(0, 4), 0);
  EXPECT_EQ(Run(0, 5), 0);
  EXPECT_EQ(Run(0, 3), 0);
  ASSERT_EQ(fake.requests.size(), 4u);
  EXPECT_EQ(fake.requests[0].path, "\\\\.\\Changer1");
  EXPECT_EQ(fake.requests[1].path, "\\\\.\\PhysicalDrive2");
  EXPECT_EQ(fake.requests[2].path, "\\\\.\\Scsi0:");
  EXPECT_EQ(fake.requests[2].targetId, 5);
  // Each device opened once for reading and writing, kept for the next command.
  EXPECT_THAT(fake.opens, ElementsAre("\\\\.\\Changer1", "\\\\.\\PhysicalDrive2", "\\\\.\\Scsi0:"));
}

TEST_F(SptiTest, ClaimedUnitWithoutAClassDeviceFallsBackToThePort) {
  // Changer0 is still there with the same target on port 1, and it must not be taken instead.
  fake.devices.erase("\\\\.\\Changer1");
  EXPECT_EQ(Run(0, 3), 0);
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].path, "\\\\.\\Scsi0:");
  EXPECT_EQ(fake.requests[0].targetId, 3);
}

// Covers a target missing on a known port, a hole among the ports and a port past the last one.
// The layout alone settles all three: nothing is opened, sent or reported.
TEST_F(SptiTest, AbsentUnitsAnswerTimeoutWithoutACommand) {
  EXPECT_EQ(Run(0, 6), kErrorTimeout);
  EXPECT_EQ(Run(1, 3), kErrorTimeout);
  EXPECT_EQ(Run(9, 0), kErrorTimeout);
  EXPECT_THAT(fake.requests, IsEmpty());
  EXPECT_THAT(fake.opens, IsEmpty());
  EXPECT_THAT(fake.reports, IsEmpty());
}

TEST_F(SptiTest, TimeoutsDirectionAndCdbByCommand) {
  Bytes in;
  EXPECT_EQ(Run(0, 5, DataPhase::None, 0, TimeoutClass::Probe), 0);
  EXPECT_EQ(Run(0, 5, DataPhase::In, 96, TimeoutClass::Status, &in), 0);
  EXPECT_EQ(Run(0, 5, DataPhase::None, 0, TimeoutClass::Motion), 0);
  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[0].timeout, 5u);
  EXPECT_EQ(fake.requests[1].timeout, 60u);
  EXPECT_EQ(fake.requests[2].timeout, 600u);
  EXPECT_EQ(fake.requests[0].dataIn, kDataUnspecified);
  EXPECT_EQ(fake.requests[1].dataIn, kDataIn);
  EXPECT_EQ(fake.requests[1].length, 96u);
  EXPECT_EQ(fake.requests[0].cdb, TestUnitReadyCdb());

  SptiPassThrough pt(Bus());
  pt.SetHostAdapter(0);
  pt.SetSCSIID(5);
  pt.SetCDBSize(kCdb12);
  pt.SetCDB(MakeBytes({0xA5, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0}));
  pt.SetTimeoutClass(TimeoutClass::Motion);
  Bytes ignored;
  // Three bytes are given for a length of 4, so the backend has to pad the data with a zero byte.
  // The expected value below names its length because a plain literal would stop at that zero.
  EXPECT_EQ(pt.Transfer(DataPhase::Out, "abc", 4, ignored), 0);
  EXPECT_EQ(fake.requests.back().cdb, MakeBytes({0xA5, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fake.requests.back().dataIn, kDataOut);
  EXPECT_EQ(fake.requests.back().dataOut, Bytes("abc\0", 4));

  // A CDB the request block cannot carry is refused before the device sees it.
  pt.SetCDBSize(17);
  // The count of four is the three Run calls plus the data-out command; the refused one adds
  // nothing.
  EXPECT_EQ(pt.Transfer(DataPhase::None, "", 0, ignored), error::kBadCommand);
  EXPECT_EQ(fake.requests.size(), 4u);
}

struct ResultCase {
  const char* name;
  Reply reply;
  int number;
  int residual;  // TransportStatus::kUnknown where no request block came back
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResultCase. Failures then show the case name instead of raw bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

// Fourteen bytes, fewer than the 18 the backend hands on, so the check condition case also
// exercises the padding.
const Bytes kSense = MakeBytes({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3B, 0x0D});

// The call itself succeeds and the device's status arrives in the block, in contrast to Failure,
// where DeviceIoControl fails and no block comes back.
Reply Status(int status, Bytes sense = {}) {
  Reply r;
  r.status = status;
  r.sense = std::move(sense);
  return r;
}
Reply Failure(uint32_t error) {
  Reply r;
  r.error = error;
  return r;
}
// Offers ten bytes of data and sets the reported count separately, so the two can disagree; -1
// reports the full request.
Reply Short(int transferred) {
  Reply r;
  r.transferred = transferred;
  r.data = "0123456789";
  return r;
}

class SptiResult : public SptiTest, public ::testing::WithParamInterface<ResultCase> {};

// Each case asks for 8 bytes into a buffer that already holds "stale". Success replaces it with
// exactly 8 bytes; any other result must leave it alone.
TEST_P(SptiResult, MapsTheAnswerToOneNumber) {
  const ResultCase& c = GetParam();
  fake.respond = [&](const Request&) { return c.reply; };
  Bytes in = "stale";
  const int number = Run(0, 5, DataPhase::In, 8, TimeoutClass::Status, &in);
  EXPECT_EQ(number, c.number);
  // The residual is the requested length less the count moved: 8 - 3 = 5 for the short transfer,
  // and 0 for 4000 once it is clamped to 8.
  EXPECT_EQ(last_transport.residual, c.residual);
  if (c.reply.error) {
    EXPECT_EQ(last_transport.driverStatus, static_cast<int>(c.reply.error));
    EXPECT_EQ(last_transport.scsiStatus, TransportStatus::kUnknown);
  } else {
    EXPECT_EQ(last_transport.scsiStatus, c.reply.status);
  }
  if (number == kErrorCheckCondition) {
    // Padded to the fixed format's length, so that readers find the ASC and ASCQ.
    EXPECT_EQ(last_sense.size(), 18u);
    EXPECT_EQ(last_sense.substr(0, kSense.size()), kSense);
  }
  if (number == 0) {
    // For Short(3) this expects "012" and five zero bytes, although the fake copied eight digits:
    // bytes past the reported count are not to be passed on.
    const int sent = c.reply.transferred < 0 ? 8 : std::min(c.reply.transferred, 8);
    EXPECT_EQ(in, Bytes("01234567").substr(0, sent) + Bytes(8 - sent, '\0'));
  } else {
    EXPECT_EQ(in, "stale");
  }
}

constexpr int kNone = TransportStatus::kUnknown;

// Several answers share a number on purpose: 0x08 and 0x28 are both busy, and three Windows errors
// read as a timeout. Access denied from the ioctl gives kRequestFailed, whereas a refused open
// gives kErrorTimeout. The names become test name suffixes, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, SptiResult,
    ::testing::Values(
        ResultCase{"Good", Short(-1), 0, 0}, ResultCase{"ShortTransferZeroFilled", Short(3), 0, 5},
        ResultCase{"NothingTransferred", Short(0), 0, 8},
        ResultCase{"OverlongCountClamped", Short(4000), 0, 0},
        ResultCase{"CheckWithSense", Status(0x02, kSense), kErrorCheckCondition, 0},
        ResultCase{"CheckWithoutSense", Status(0x02), error::kCheckWithoutSense, 0},
        ResultCase{"Busy", Status(0x08), error::kBusy, 0},
        ResultCase{"TaskSetFull", Status(0x28), error::kBusy, 0},
        ResultCase{"ReservationConflict", Status(0x18), error::kReservationConflict, 0},
        ResultCase{"TaskAborted", Status(0x40), error::kOtherStatus, 0},
        ResultCase{"IoTimeout", Failure(121), kErrorTimeout, kNone},
        ResultCase{"Timeout", Failure(1460), kErrorTimeout, kNone},
        ResultCase{"SelectionTimeout", Failure(1167), kErrorTimeout, kNone},
        ResultCase{"BusReset", Failure(1111), error::kReset, kNone},
        ResultCase{"Aborted", Failure(995), error::kAborted, kNone},
        ResultCase{"DeviceError", Failure(1117), error::kTransport, kNone},
        ResultCase{"AdapterHardware", Failure(57), error::kTransport, kNone},
        ResultCase{"InvalidParameter", Failure(87), error::kRequestFailed, kNone},
        ResultCase{"AccessDeniedOnTheIoctl", Failure(5), error::kRequestFailed, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Six commands to two devices yield two reports, one for each device. The result is the same
// timeout an absent unit gives.
TEST_F(SptiTest, AccessDeniedIsNamedOnceWithItsReason) {
  fake.devices[SptiPortPath(0)].openError = win_error::kAccessDenied;
  fake.devices["\\\\.\\Changer1"].openError = win_error::kAccessDenied;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(0, 5), kErrorTimeout);
    EXPECT_EQ(Run(0, 3), kErrorTimeout);
  }
  EXPECT_THAT(fake.requests, IsEmpty());
  ASSERT_EQ(fake.reports.size(), 2u);
  EXPECT_EQ(fake.reports[0],
            "vintrel: passing over \\\\.\\Scsi0: (SCSI port 0, target 5): it cannot be opened for "
            "reading and writing: Access is denied\n"
            "vintrel: SCSI pass-through needs the program started as an administrator (Run as "
            "administrator), unless the device's security lets your user read and write it");
  EXPECT_THAT(fake.reports[1], HasSubstr("\\\\.\\Changer1 (SCSI port 0, target 3)"));
  // The bus reads need no access: the scan still sees the port's units.
  SptiPassThrough pt(Bus());
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 6);
}

TEST_F(SptiTest, OtherOpenFailuresNameTheWindowsError) {
  fake.devices[SptiPortPath(0)].openError = win_error::kSharingViolation;
  EXPECT_EQ(Run(0, 5), kErrorTimeout);
  ASSERT_EQ(fake.reports.size(), 1u);
  EXPECT_THAT(fake.reports[0], HasSubstr("reading and writing: Windows error 32\n"));
  EXPECT_THAT(fake.reports[0], HasSubstr("another program holds the device"));
}

// The command that meets the dead handle fails and is not repeated within the same call; the next
// command opens the device again.
TEST_F(SptiTest, AHandleThatWentAwayIsOpenedAfresh) {
  int calls = 0;
  // The counter lives outside the function so that only the very first request fails.
  fake.respond = [&](const Request&) {
    return ++calls == 1 ? Failure(win_error::kInvalidHandle) : Reply{};
  };
  EXPECT_EQ(Run(0, 3), error::kRequestFailed);
  EXPECT_EQ(Run(0, 3), 0);
  EXPECT_THAT(fake.opens, ElementsAre("\\\\.\\Changer1", "\\\\.\\Changer1"));
  EXPECT_THAT(fake.closes, ::testing::Contains("\\\\.\\Changer1"));
}

// The instance holds the only reference to the bus, so leaving the inner block destroys both. The
// fake is declared outside it because the closing calls still reach into it.
TEST(SptiBusLifetime, TheBusClosesWhatItOpenedWhenTheLastInstanceGoes) {
  FakeWindows fake;
  fake.devices[SptiPortPath(0)].inquiry = InquiryAnswer({{7, {{0, 5, 0}}}});
  {
    SptiPassThrough pt(std::make_shared<SptiBus>(fake.System()));
    // No host adapter is set, so the command relies on port 0 being the default.
    pt.SetSCSIID(5);
    pt.SetCDBSize(kCdb6);
    pt.SetCDB(TestUnitReadyCdb());
    Bytes ignored;
    EXPECT_EQ(pt.Transfer(DataPhase::None, "", 0, ignored), 0);
    fake.closes.clear();  // the layout's own handle
  }
  EXPECT_THAT(fake.closes, ElementsAre("\\\\.\\Scsi0:"));
}

}  // namespace
}  // namespace vintrel::scsi
