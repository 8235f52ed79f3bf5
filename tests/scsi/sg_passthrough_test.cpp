// The SCSI-generic backend against a fake sysfs tree in a temporary folder and a fake SG_IO.
#include "scsi/sg_passthrough.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/trace.h"
#include "support/transfer.h"

namespace vintrel::scsi {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RunCommand;
using testing::RunCommandIn;
using testing::RunCommandOut;

// What the fake device answers to one SG_IO request.
struct Reply {
  // The defaults together make Reply{} a command that succeeded: status 0, no sense, no residual,
  // no data. A test sets only the fields it is about.
  int status = 0;
  int hostStatus = 0;
  int driverStatus = 0;
  Bytes sense;
  // Bytes the device did not transfer, handed on as given. SgDataIn also uses values outside the
  // buffer, such as -4 and 1000, so nothing here limits the range.
  int resid = 0;
  Bytes data;       // copied into the data-in buffer, at most its length
  int errorNo = 0;  // the ioctl fails with this errno
};

// A copy of what one SG_IO header pointed at. The command and data buffers belong to the caller,
// so Play copies them while the call is still running and tests can look at them later.
struct Request {
  std::string path;
  Bytes cdb;
  // One of the SG_DXFER_ constants. These are negative numbers, so the field is signed, and the
  // default 0 matches none of them.
  int direction = 0;
  unsigned length = 0;
  // In milliseconds, the unit of the sg_io_hdr field it is copied from.
  unsigned timeout = 0;
  Bytes dataOut;
};

// A host with a fake sysfs, /dev and /proc/scsi/sg under one temporary folder.
class FakeHost {
 public:
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and not
  // a literal. The proc folder starts empty: proc/scsi/sg appears only when a test writes a file
  // there.
  FakeHost() {
    std::string pattern = (fs::temp_directory_path() / "vintrel-sg-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "sys");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "proc");
  }
  // The error_code overload reports failure through its argument instead of throwing, which
  // matters because an exception leaving a destructor would end the test program.
  ~FakeHost() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates missing parent folders and replaces an existing file. The text goes in unchanged, so
  // callers add the newline that ends a sysfs attribute.
  void Write(const fs::path& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // class/scsi_host/hostN with its proc_name and this_id, each left out when empty.
  void AddHost(int number, const std::string& procName, const std::string& thisId) {
    // The folder is made even when both attributes are left out, because a host counts by being
    // listed, with or without readable attributes.
    const fs::path host = fs::path("sys/class/scsi_host") / ("host" + std::to_string(number));
    fs::create_directories(root_ / host);
    if (!procName.empty()) Write(host / "proc_name", procName + "\n");
    if (!thisId.empty()) Write(host / "this_id", thisId + "\n");
  }

  // class/scsi_generic/NODE/device -> the device "H:C:T:L", and /dev/NODE unless told not to.
  void AddNode(const std::string& node, const std::string& address, bool devNode = true) {
    // The address exists only as the name of the folder the link leads to. Files written later
    // under class/scsi_generic/NODE/device go through that link and land in the same device
    // folder. A node name can be used once per host, since creating the link a second time throws.
    const fs::path device = root_ / "sys/devices/bus" / address;
    fs::create_directories(device);
    const fs::path entry = root_ / "sys/class/scsi_generic" / node;
    fs::create_directories(entry);
    fs::create_directory_symlink(device, entry / "device");
    // An empty regular file is enough: the fake open only asks whether the path exists, and no
    // real descriptor is made from it.
    if (devNode) Write(fs::path("dev") / node, "");
  }

  // The callbacks keep a pointer to this object, so the FakeHost must outlive every bus built from
  // the result. That is why the tests declare it first: the last use is the bus closing its nodes
  // on destruction.
  SgSystem System() {
    SgSystem system;
    system.sysfsRoot = (root_ / "sys").string();
    system.devRoot = (root_ / "dev").string();
    system.procSgRoot = (root_ / "proc/scsi/sg").string();
    system.open = [this](const std::string& path) {
      // Recorded before the outcome is known, so refused attempts count in opens as well.
      opens.push_back(path);
      // A planned error wins over the existence check, so a node that is present can still refuse.
      // Failures come back as the negated errno, as they do from Play.
      if (const auto it = openErrors.find(path); it != openErrors.end()) return -it->second;
      if (!fs::exists(path)) return -ENOENT;
      // Made-up descriptors, counting up from 100 and never given out twice. Each one keeps its
      // path in paths_ even after closing, so Play and close can always name the node they were
      // called for.
      const int fd = nextFd_++;
      paths_[fd] = path;
      return fd;
    };
    system.sgIo = [this](int fd, sg_io_hdr& r) { return Play(fd, r); };
    system.close = [this](int fd) { closes.push_back(paths_[fd]); };
    system.report = [this](const std::string& message) { reports.push_back(message); };
    // The fake nodes belong to whoever runs the test; a host's belong to root, whose group the
    // message never names. A case about the node's group gives a group of its own.
    system.groupName = [](gid_t) { return std::string(); };
    return system;
  }

  std::string Dev(const std::string& node) const { return (root_ / "dev" / node).string(); }
  const fs::path& root() const { return root_; }

  // Asked anew for each request, so a test may swap it or let it read a variable that changes
  // between commands.
  std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{}; };
  std::map<std::string, int> openErrors;  // path -> errno
  std::vector<std::string> opens;
  std::vector<std::string> closes;
  std::vector<Request> requests;
  std::vector<std::string> reports;

 private:
  // Stands in for the ioctl: record the request, ask respond for the answer, then either fail or
  // fill in the output fields of the header the way the driver would.
  int Play(int fd, sg_io_hdr& r) {
    // The sg version 3 interface requires this letter in the header.
    EXPECT_EQ(r.interface_id, 'S');
    Request request{paths_[fd],        Bytes(reinterpret_cast<char*>(r.cmdp), r.cmd_len),
                    r.dxfer_direction, r.dxfer_len,
                    r.timeout,         {}};
    if (r.dxfer_direction == SG_DXFER_TO_DEV) {
      request.dataOut.assign(static_cast<char*>(r.dxferp), r.dxfer_len);
    }
    // Stored before the reply is worked out, so requests that end in an errno are listed too.
    requests.push_back(request);
    const Reply reply = respond(request);
    // A failed ioctl leaves the header and the buffers as the caller set them up; only the return
    // value tells what happened.
    if (reply.errorNo) return -reply.errorNo;
    if (r.dxfer_direction == SG_DXFER_FROM_DEV) {
      // The smaller of the two lengths is copied, so a long answer cannot run past the caller's
      // buffer, and a short one leaves the remaining bytes as they were.
      std::memcpy(r.dxferp, reply.data.data(),
                  std::min<std::size_t>(reply.data.size(), r.dxfer_len));
    }
    // Sense is cut to the room the caller offered, and sb_len_wr reports the bytes really written.
    // The 18 bytes of kSense therefore give 18 when the buffer holds at least that many.
    const std::size_t sense = std::min<std::size_t>(reply.sense.size(), r.mx_sb_len);
    std::memcpy(r.sbp, reply.sense.data(), sense);
    r.sb_len_wr = static_cast<unsigned char>(sense);
    r.status = static_cast<unsigned char>(reply.status);
    // The header carries the status a second time, shifted right by one bit: 0x02 becomes 0x01 and
    // 0x28 becomes 0x14.
    r.masked_status = static_cast<unsigned char>(reply.status >> 1);
    r.host_status = static_cast<unsigned short>(reply.hostStatus);
    r.driver_status = static_cast<unsigned short>(reply.driverStatus);
    r.resid = reply.resid;
    return 0;
  }

  fs::path root_;
  int nextFd_ = 100;
  std::map<int, std::string> paths_;
};

// Sets everything a command needs except its data phase, which the RunCommand helpers supply. The
// settings stay in place, so a test can run the same command again without calling this a second
// time. The casts narrow to the interface's 16-bit parameters.
void Address(PassThrough& pt, int host, int id, const Bytes& cdb) {
  pt.SetHostAdapter(static_cast<int16_t>(host));
  pt.SetSCSIID(static_cast<int16_t>(id));
  pt.SetCDBSize(static_cast<int16_t>(cdb.size()));
  pt.SetCDB(cdb);
}

// Its 18 bytes come back from SenseBuffer unchanged, so SgResult can compare the whole buffer with
// what the device sent.
const Bytes kSense =
    MakeBytes({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3B, 0x0E, 0, 0, 0, 0});

TEST(SgLayout, SparseHostsChannelsLunsAndOwnIds) {
  FakeHost fake;
  fake.AddHost(0, "sym53c8xx", "7");
  fake.AddHost(3, "virtio_scsi", "2");  // claims the id its target uses
  fake.AddNode("sg0", "0:0:0:0");
  fake.AddNode("sg1", "0:0:5:0");
  fake.AddNode("sg2", "0:1:9:0");   // channel 1: not on the bus we scan
  fake.AddNode("sg3", "0:0:11:1");  // LUN 1: not a target of its own
  fake.AddNode("sg4", "3:0:2:0");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));

  // Adapters are numbered like the kernel's hosts, so the count is the highest host number plus
  // one. Hosts 0 and 3 give 4, with 1 and 2 as empty adapters in between.
  ASSERT_EQ(pt.AdapterCount(), 4);
  std::vector<int> maxIds, ownIds;
  std::vector<std::string> names;
  for (int a = 0; a < 4; ++a) {
    pt.SetHostAdapter(static_cast<int16_t>(a));
    maxIds.push_back(pt.HostAdapterMaxSCSIID());
    ownIds.push_back(pt.HostAdapterSCSIID());
    names.push_back(pt.HostAdapterName());
  }
  // The value is the highest usable target plus one, so it works as a loop bound. Host 0 has
  // targets 0 and 5 and gives 6, as the entries on channel 1 and LUN 1 do not count; host 3 has
  // target 2 and gives 3. Gaps give 0.
  EXPECT_THAT(maxIds, ElementsAre(6, 0, 0, 3));
  // An own id is believed only while no target uses it. Host 3 claims 2, but a device answers
  // there, so it reports -1 like the gaps; otherwise a caller that skips the adapter's own id
  // would skip that device.
  EXPECT_THAT(ownIds, ElementsAre(7, -1, -1, -1));
  EXPECT_THAT(names, ElementsAre("sym53c8xx", "", "", "virtio_scsi"));
}

// The interface carries 16-bit numbers and counts: a host or target above 32766 would wrap.
TEST(SgLayout, NumbersBeyondTheInterfaceArePassedOverAndNamedOnce) {
  FakeHost fake;
  fake.AddHost(0, "ahci", "-1");
  fake.AddHost(32766, "last", "-1");
  fake.AddHost(32767, "wraps", "-1");
  fake.AddHost(40000, "beyond", "-1");
  fake.AddNode("sg0", "32766:0:32766:0");
  fake.AddNode("sg1", "0:0:32767:0");
  fake.AddNode("sg2", "0:0:99999999999999999999:0");  // no number at all: not a device address
  auto bus = std::make_shared<SgBus>(fake.System());
  SgPassThrough pt(bus);

  // Host 32766 is the last that fits, because the count is one higher and 32767 is the largest
  // 16-bit signed value. Host 32767 would need a count of 32768.
  EXPECT_EQ(pt.AdapterCount(), 32767);
  pt.SetHostAdapter(32766);
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 32767);
  pt.SetHostAdapter(0);
  // Both nodes on host 0 are dropped: sg1 for its target number, sg2 because its address cannot be
  // read as numbers. Only sg1 appears in the report, since sg2 never became a device.
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 0);
  // A second pass-through on the same bus must not repeat the message, which is why the report
  // below is expected exactly once.
  SgPassThrough second(bus);
  EXPECT_EQ(second.AdapterCount(), 32767);
  EXPECT_THAT(
      fake.reports,
      ElementsAre("vintrel: passing over SCSI host 32767, host 40000 and sg1 (0:0:32767:0): "
                  "numbers above 32766 do not fit the adapter interface"));
}

// Attributes are numbers of the kernel's own types; one that does not fit is as good as missing,
// and an attribute that is no regular file is not read at all (a FIFO would block the scan).
TEST(SgSysfs, ValuesThatDoNotFitFallBack) {
  // A marker recognised by its address, not its text. The table rows copy this very pointer, so
  // the comparison further down finds them.
  const char* kFifo = "<fifo>";
  // The block queue limit is tried first, then the reserved size, then 32768. A limit in KiB is
  // multiplied by 1024 and clamped: 1280 gives 1310720, while 4194303 would give 4294966272 and is
  // held at 2147483647. 4294967295 is still a valid unsigned int and is clamped too; one more no
  // longer fits and falls back to the next source.
  const struct {
    const char* maxSectorsKb;  // null: no block device
    const char* reservedSize;  // /proc/scsi/sg/def_reserved_size; null: none
    int32_t expected;
  } cases[] = {
      {"1280", "65536", 1280 * 1024},
      {"4194303", "65536", std::numeric_limits<int32_t>::max()},  // fits, clamped
      {"4294967295", "65536", std::numeric_limits<int32_t>::max()},
      {"4294967296", "65536", 65536},  // above the kernel's unsigned int
      {"9223372036854775807", "65536", 65536},
      {"99999999999999999999", "65536", 65536},
      {"-4", "65536", 65536},
      {"0", "65536", 65536},
      {"12x", "65536", 65536},
      {"", "65536", 65536},
      {kFifo, "65536", 65536},
      {nullptr, "2147483647", std::numeric_limits<int32_t>::max()},
      {nullptr, "2147483648", 32768},  // the driver's default
      {nullptr, "99999999999999999999", 32768},
      {nullptr, "-1", 32768},
      {nullptr, kFifo, 32768},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    fake.AddNode("sg0", "0:0:0:0");
    auto attribute = [&](const fs::path& relative, const char* value) {
      if (!value) return;
      if (value == kFifo) {
        fs::create_directories((fake.root() / relative).parent_path());
        // A failing ASSERT returns only from this lambda, not from the test, so the expectation
        // after it still runs for the case.
        ASSERT_EQ(mkfifo((fake.root() / relative).c_str(), 0600), 0);
      } else {
        // Because of the added newline, the empty-string case writes a file holding just a line
        // end, which is different from no file at all.
        fake.Write(relative, std::string(value) + "\n");
      }
    };
    attribute("sys/class/scsi_generic/sg0/device/block/sda/queue/max_sectors_kb", c.maxSectorsKb);
    attribute("proc/scsi/sg/def_reserved_size", c.reservedSize);
    SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
    pt.SetHostAdapter(0);
    EXPECT_EQ(pt.MaxTransferLength(), c.expected)
        << (c.maxSectorsKb ? c.maxSectorsKb : "-") << " / "
        << (c.reservedSize ? c.reservedSize : "-");
  }
}

TEST(SgSysfs, TextAttributesThatAreNoRegularFileAreNotRead) {
  FakeHost fake;
  fake.AddHost(0, "", "");
  for (const char* path : {"sys/class/scsi_host/host0/proc_name",
                           "sys/class/scsi_host/host0/this_id", "proc/scsi/sg/version"}) {
    fs::create_directories((fake.root() / path).parent_path());
    ASSERT_EQ(mkfifo((fake.root() / path).c_str(), 0600), 0);
  }
  // The FIFO at proc/scsi/sg/version has to be skipped for this second source to be used, so the
  // description checked below shows that it was.
  fake.Write("sys/module/sg/version", "3.5.36\n");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  pt.SetHostAdapter(0);
  EXPECT_EQ(pt.HostAdapterName(), "");
  EXPECT_EQ(pt.HostAdapterSCSIID(), -1);
  EXPECT_EQ(pt.ManagerDescription(), "Linux SCSI generic (sg) driver 3.5.36");
  // A character device that never ends and never yields a newline: reading it for a line would not
  // finish.
  EXPECT_EQ(ReadSysfsLine("/dev/zero"), "");
}

TEST(SgLayout, NoScsiAtAllIsAnEmptyBus) {
  SgSystem system;
  system.sysfsRoot = "/nonexistent/sysfs";
  SgPassThrough pt(std::make_shared<SgBus>(system));
  EXPECT_EQ(pt.AdapterCount(), 0);
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 0);
  EXPECT_EQ(pt.HostAdapterSCSIID(), -1);
  // Adapter 0 does not exist here, yet addressing it is allowed and ends like a target that does
  // not answer.
  Address(pt, 0, 0, TestUnitReadyCdb());
  EXPECT_EQ(RunCommand(pt), kErrorTimeout);

  // The hosts alone, without any SCSI-generic node, still make adapters.
  FakeHost fake;
  fake.AddHost(1, "ahci", "-1");
  SgPassThrough hostsOnly(std::make_shared<SgBus>(fake.System()));
  // Host 1 is the only one, but host 0 is counted as a gap before it, hence 2.
  EXPECT_EQ(hostsOnly.AdapterCount(), 2);
}

TEST(SgExecute, TargetWithoutNodeAnswersTimeoutWithoutACommand) {
  FakeHost fake;
  fake.AddHost(0, "sym53c8xx", "7");
  // Adapter 1 shows the case where sysfs lists no target, adapter 0 the case where a target is
  // listed but its device node is missing.
  fake.AddHost(1, "sym53c8xx", "7");                  // an adapter without targets
  fake.AddNode("sg0", "0:0:3:0", /*devNode=*/false);  // sysfs names it, /dev does not have it
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));

  pt.SetHostAdapter(1);
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 0);
  Bytes data;
  std::string text;
  for (int16_t id : {0, 1}) {
    EXPECT_FALSE(jbInquiry(1, id, pt, text, data));
    EXPECT_EQ(text, "SCSI Timeout - on HA : 1 ID : " + std::to_string(id));
  }
  // Without a listed target there is no path to try, so both inquiries fail before any open.
  EXPECT_THAT(fake.opens, IsEmpty());

  Address(pt, 0, 3, InquiryCdb());
  EXPECT_EQ(RunCommandIn(pt, kInquiryLength), kErrorTimeout);
  // Here the node is listed, so one open is attempted and fails with ENOENT. That ends as a
  // timeout with no report, unlike the EACCES and EBUSY cases of SgDevices.
  EXPECT_THAT(fake.opens, ElementsAre(fake.Dev("sg0")));
  EXPECT_THAT(fake.requests, IsEmpty());
  EXPECT_THAT(fake.reports, IsEmpty());
}

struct ResultCase {
  const char* name;
  Reply reply;
  int expected;  // 0 for success
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct's bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

class SgResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(SgResult, MapsTheReplyToOneNumber) {
  const ResultCase& c = GetParam();
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  fake.respond = [&](const Request&) { return c.reply; };
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  Address(pt, 0, 5, TestUnitReadyCdb());

  EXPECT_EQ(RunCommand(pt), c.expected);
  // Sense is compared only where a check condition is reported. RecoveredWithSense also carries
  // sense, but it counts as success and its buffer is not looked at.
  if (c.expected == kErrorCheckCondition) {
    EXPECT_EQ(pt.SenseBuffer(), c.reply.sense);
  }
}

Reply Status(int status, Bytes sense = {}) {
  Reply r;
  r.status = status;
  r.sense = std::move(sense);
  return r;
}
// Host and Driver build on Status and take the SCSI status second, so Host(0x03, 0x02, kSense) is
// a host timeout on top of a check condition with sense.
Reply Host(int hostStatus, int status = 0, Bytes sense = {}) {
  Reply r = Status(status, std::move(sense));
  r.hostStatus = hostStatus;
  return r;
}
Reply Driver(int driverStatus, int status = 0, Bytes sense = {}) {
  Reply r = Status(status, std::move(sense));
  r.driverStatus = driverStatus;
  return r;
}
// Play returns before it uses any other field, so the rest of the reply has no effect.
Reply Errno(int error) {
  Reply r;
  r.errorNo = error;
  return r;
}

// The rows also fix the order of judgement. Host code 0x03 gives a timeout even with a check
// condition and sense beneath it. Driver code 0x08 by itself is no error: with status 0x02 the
// result is a check condition, with status 0x00 it is success. Driver code 0x10 has nothing in its
// low four bits and is success as well, while 0x04 and 0x06 are failures. A check condition
// without sense has a number of its own, since there are no bytes to show.
INSTANTIATE_TEST_SUITE_P(
    Table, SgResult,
    ::testing::Values(
        ResultCase{"Good", Status(0x00), 0},
        ResultCase{"CheckWithSense", Driver(0x08, 0x02, kSense), kErrorCheckCondition},
        ResultCase{"CheckWithoutSense", Status(0x02), sgerror::kCheckWithoutSense},
        ResultCase{"Busy", Status(0x08), sgerror::kBusy},
        ResultCase{"TaskSetFull", Status(0x28), sgerror::kBusy},
        ResultCase{"ReservationConflict", Status(0x18), sgerror::kReservationConflict},
        ResultCase{"TaskAborted", Status(0x40), sgerror::kOtherStatus},
        ResultCase{"SelectionTimeout", Host(0x01), kErrorTimeout},
        ResultCase{"CommandTimeout", Host(0x03), kErrorTimeout},
        ResultCase{"BadTarget", Host(0x04), kErrorTimeout},
        ResultCase{"DriverTimeout", Driver(0x06), kErrorTimeout},
        ResultCase{"HostOutranksStatus", Host(0x03, 0x02, kSense), kErrorTimeout},
        ResultCase{"BusReset", Host(0x08), sgerror::kReset},
        ResultCase{"Aborted", Host(0x05), sgerror::kAborted},
        ResultCase{"HostError", Host(0x07), sgerror::kTransport},
        ResultCase{"TransportDisrupted", Host(0x0E), sgerror::kTransport},
        ResultCase{"DriverError", Driver(0x04), sgerror::kDriver},
        ResultCase{"RecoveredWithSense", Driver(0x08, 0x00, kSense), 0},
        ResultCase{"DriverSuggestionOnly", Driver(0x10), 0},
        ResultCase{"IoctlFails", Errno(EIO), sgerror::kRequestFailed}));

TEST(SgResult, ShortSenseIsPaddedForTheReaders) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  // Only three bytes are written, and sb_len_wr says 3. Code that looks at later sense bytes must
  // find zeros there, not leftovers or the end of the buffer.
  fake.respond = [](const Request&) { return Status(0x02, MakeBytes({0x70, 0, 0x06})); };
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  Address(pt, 0, 5, TestUnitReadyCdb());
  EXPECT_EQ(RunCommand(pt), kErrorCheckCondition);
  EXPECT_EQ(pt.SenseBuffer(),
            MakeBytes({0x70, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// What SG_IO reported is kept beside the error number, and the trace names it after the number;
// the other result lines stay bare.
TEST(SgTransport, TraceLineNamesWhatTheTransportSaid) {
  // The helpers set one of the two codes each, so a reply with both is put together by hand.
  Reply hostAndDriver = Host(0x07);
  hostAndDriver.driverStatus = 0x04;
  // The brackets list only the codes that are not zero. EIO has none, because a failed ioctl
  // reports no codes. Timeout, check and ok stay without brackets even when a code was set, as
  // Host(0x03) shows.
  const struct {
    Reply reply;
    std::string result;
  } cases[] = {
      {Host(0x07), "error 1008 (host 0x07)"},
      {hostAndDriver, "error 1008 (host 0x07, driver 0x04)"},
      {Host(0x08), "error 1006 (host 0x08)"},
      {Status(0x40), "error 1005 (status 0x40)"},
      {Status(0x08), "error 1002 (status 0x08)"},
      {Status(0x02), "error 1004 (status 0x02)"},
      {Driver(0x04), "error 1009 (driver 0x04)"},
      {Errno(EIO), "error 1010"},
      {Host(0x03), "timeout"},
      {Driver(0x08, 0x02, kSense), "check 70 00 05 00 00 00 00 0A 00 00 00 00 3B 0E 00 00 00 00"},
      {Status(0x00), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    FakeHost fake;
    fake.AddNode("sg0", "0:0:5:0");
    fake.respond = [&](const Request&) { return c.reply; };
    SgPassThrough sg(std::make_shared<SgBus>(fake.System()));
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The command is addressed to the wrapper and not to sg, so the trace sees the adapter, the id
    // and the CDB that it prints.
    TracePassThrough trace(f, sg);
    Address(trace, 0, 5, TestUnitReadyCdb());
    // The result is ignored on purpose: the printed line is what this test looks at.
    RunCommand(trace);
    // C requires repositioning between writing and reading the same stream; rewind also writes out
    // anything still buffered.
    std::rewind(f);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    // The line starts with adapter and id, 0:5, followed by the six CDB bytes, all zero for TEST
    // UNIT READY.
    EXPECT_EQ(std::string(line), "0:5 00 00 00 00 00 00 => " + c.result + "\n");
    std::fclose(f);
  }
}

TEST(SgTransport, KeptForTheLastCallOnly) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  fake.respond = [](const Request&) {
    // A command that succeeds but still leaves a driver code and a residual, so the test can tell
    // stored values from defaults.
    Reply r = Driver(0x08, 0x00, kSense);
    r.resid = 13;
    return r;
  };
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  Address(pt, 0, 5, InquiryCdb());
  ASSERT_EQ(RunCommandIn(pt, kInquiryLength), 0);
  const TransportStatus got = pt.Transport();
  EXPECT_EQ(got.scsiStatus, 0x00);
  EXPECT_EQ(got.hostStatus, 0x00);
  EXPECT_EQ(got.driverStatus, 0x08);
  EXPECT_EQ(got.residual, 13);

  Address(pt, 0, 6, TestUnitReadyCdb());  // no node: nothing reached the driver
  EXPECT_EQ(RunCommand(pt), kErrorTimeout);
  // The second command never reached SG_IO, so the 0x08 and 13 of the first must be gone. kUnknown
  // is used because 0 would claim that the driver reported success.
  const TransportStatus none = pt.Transport();
  EXPECT_EQ(none.scsiStatus, TransportStatus::kUnknown);
  EXPECT_EQ(none.hostStatus, TransportStatus::kUnknown);
  EXPECT_EQ(none.driverStatus, TransportStatus::kUnknown);
  EXPECT_EQ(none.residual, TransportStatus::kUnknown);
}

struct DataCase {
  const char* name;
  // May lie outside 0 to kInquiryLength, as a driver's residual is not taken on trust.
  int resid;
  int kept;  // leading bytes of the device's answer that survive
};

void PrintTo(const DataCase& c, std::ostream* os) {
  *os << c.name;
}

class SgDataIn : public ::testing::TestWithParam<DataCase> {};

TEST_P(SgDataIn, HandsBackTheRequestedLengthZeroFilledPastTheResidual) {
  const DataCase& c = GetParam();
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  fake.respond = [&](const Request&) {
    Reply r;
    r.data = Bytes(kInquiryLength, '\xAA');  // the buffer's stale tail as well as the answer
    r.resid = c.resid;
    return r;
  };
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  Address(pt, 0, 5, InquiryCdb());

  Bytes data;
  ASSERT_EQ(RunCommandIn(pt, kInquiryLength, &data), 0);
  // The total is always kInquiryLength. With a residual of 40, the last 40 bytes must be zero
  // although the fake filled them with 0xAA, so data the device did not send cannot pass for an
  // answer.
  EXPECT_EQ(data, Bytes(c.kept, '\xAA') + Bytes(kInquiryLength - c.kept, '\0'));
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(fake.requests[0].length, static_cast<unsigned>(kInquiryLength));
  EXPECT_EQ(fake.requests[0].cdb, InquiryCdb());
}

// The residual is limited to the buffer at both ends: 1000 leaves no byte valid instead of giving
// a negative count, and -4 is treated as nothing missing.
INSTANTIATE_TEST_SUITE_P(Table, SgDataIn,
                         ::testing::Values(DataCase{"Full", 0, kInquiryLength},
                                           DataCase{"Short", 40, kInquiryLength - 40},
                                           DataCase{"Nothing", kInquiryLength, 0},
                                           DataCase{"ResidualBeyondLength", 1000, 0},
                                           DataCase{"NegativeResidual", -4, kInquiryLength}));

TEST(SgExecute, DataOutAndNoDataPhases) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));

  const Bytes list = ModeSelectList(12);
  Address(pt, 0, 5, ModeSelectCdb());
  // The byte count decides what is sent, not the length of the string, so the added text must not
  // reach the device.
  ASSERT_EQ(RunCommandOut(pt, list + "trailing bytes not sent", kModeSelectListLength), 0);
  Address(pt, 0, 5, MoveMediumCdb(8, 1));
  ASSERT_EQ(RunCommand(pt), 0);

  ASSERT_EQ(fake.requests.size(), 2u);
  EXPECT_EQ(fake.requests[0].direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(fake.requests[0].dataOut, list.substr(0, kModeSelectListLength));
  // A command without data has to say so explicitly, with length 0, rather than passing an empty
  // read or write.
  EXPECT_EQ(fake.requests[1].direction, SG_DXFER_NONE);
  EXPECT_EQ(fake.requests[1].length, 0u);
  EXPECT_EQ(fake.requests[1].cdb, MoveMediumCdb(8, 1));
}

TEST(SgExecute, BadCdbLengthIsRefusedBeforeTheDevice) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  Address(pt, 0, 5, TestUnitReadyCdb());
  // The CDB bytes stay as Address set them and only the size becomes 0, so it is the size that
  // gets the command refused, before any node is opened.
  pt.SetCDBSize(0);
  EXPECT_EQ(RunCommand(pt), sgerror::kBadCommand);
  EXPECT_THAT(fake.opens, IsEmpty());
}

// Each routine's time-out class reaches SG_IO; the readiness probes before it are quick.
TEST(SgExecute, TimeOutsFollowTheCommandClass) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  // Milliseconds: 10 seconds and 2 minutes. Quick commands go up to and including the first, slow
  // ones start at the second, and Status lies strictly between them.
  const unsigned kFewSeconds = 10'000, kMinutes = 2 * 60'000;
  enum class Speed { Quick, Status, Slow };
  std::string error;
  Bytes data;
  struct {
    const char* name;
    // Results and error texts are not checked: with the fake's empty answers, only the requests
    // that were sent matter here.
    std::function<void()> run;
    Speed speed;
  } const cases[] = {
      {"TestUnitReady", [&] { jbTestUnitReady(0, 5, pt, error); }, Speed::Quick},
      {"Inquiry", [&] { jbInquiry(0, 5, pt, error, data); }, Speed::Quick},
      {"ModeSense", [&] { jbModeSense(0, 5, pt, error, data, 0x30); }, Speed::Status},
      {"ModeSelect", [&] { jbModeSelect(0, 5, pt, error, 12); }, Speed::Status},
      {"PreventAllow", [&] { jbPreventAllow(0, 5, pt, error, 1); }, Speed::Status},
      {"ReadElementStatus", [&] { jbReadElementStatus(0, 5, pt, error, data, 2); }, Speed::Status},
      {"MoveMedium", [&] { jbMoveMedium(0, 5, pt, error, 3, 1); }, Speed::Slow},
      {"InitElementStatus", [&] { jbInitElementStatus(0, 5, pt, error); }, Speed::Slow},
      {"TrayEject", [&] { jbTrayEject(0, 5, pt, error, 0); }, Speed::Slow},
      {"TrayLoad", [&] { jbTrayLoad(0, 5, pt, error); }, Speed::Slow},
      {"CleanDrive", [&] { jbCleanDrive(0, 5, pt, error, 1); }, Speed::Slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty list, so the last entry belongs to the routine just run.
    fake.requests.clear();
    c.run();
    ASSERT_FALSE(fake.requests.empty());
    // Leaves out the last request, which is judged below as the routine's own command. Writing i +
    // 1 on the left avoids subtracting from an unsigned size. Earlier requests other than TEST
    // UNIT READY are passed over.
    for (std::size_t i = 0; i + 1 < fake.requests.size(); ++i) {
      if (ByteAt(fake.requests[i].cdb, 0) != opcode::kTestUnitReady) continue;
      EXPECT_LE(fake.requests[i].timeout, kFewSeconds) << i;
    }
    const unsigned timeout = fake.requests.back().timeout;
    switch (c.speed) {
      case Speed::Quick:
        EXPECT_GT(timeout, 0u);
        EXPECT_LE(timeout, kFewSeconds);
        break;
      case Speed::Status:
        EXPECT_GT(timeout, kFewSeconds);
        EXPECT_LT(timeout, kMinutes);
        break;
      case Speed::Slow:
        EXPECT_GE(timeout, kMinutes);
        break;
    }
  }
}

TEST(SgDevices, UnopenableNodeIsNamedOnceAndPassedOver) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:2:0");
  fake.AddNode("sg1", "0:0:5:0");
  fake.openErrors[fake.Dev("sg0")] = EACCES;
  fake.openErrors[fake.Dev("sg1")] = EBUSY;
  // Vendor text is padded with spaces to eight characters, as in an INQUIRY answer.
  fake.Write("sys/class/scsi_generic/sg0/device/vendor", "ACME    \n");
  auto bus = std::make_shared<SgBus>(fake.System());
  // Two users of one bus, as the report of a bad node has to be remembered by the bus and not by
  // each pass-through.
  SgPassThrough first(bus), second(bus);  // the main window's and the dialog's

  for (PassThrough* pt : {static_cast<PassThrough*>(&first), static_cast<PassThrough*>(&second)}) {
    // Target 2 is asked twice in a row by each user, so six commands fail in total while only two
    // reports are allowed, one per node.
    for (int id : {2, 2, 5}) {
      Address(*pt, 0, id, TestUnitReadyCdb());
      EXPECT_EQ(RunCommand(*pt), kErrorTimeout);
    }
  }
  EXPECT_THAT(fake.requests, IsEmpty());
  ASSERT_EQ(fake.reports.size(), 2u);
  const std::string& denied = fake.reports[0];
  EXPECT_THAT(denied, HasSubstr(fake.Dev("sg0")));
  EXPECT_THAT(denied, HasSubstr("SCSI host 0, target 2"));
  EXPECT_THAT(denied, HasSubstr(std::strerror(EACCES)));

  const std::string& busy = fake.reports[1];
  EXPECT_THAT(busy, HasSubstr(fake.Dev("sg1")));
  EXPECT_THAT(busy, HasSubstr(std::strerror(EBUSY)));
  EXPECT_THAT(busy, Not(HasSubstr("udev")));  // not a matter of permissions
}

// The device chooses its vendor text: the message shows it printable and without quotes, and a
// rule to copy quotes only a plain one.
TEST(SgDevices, PermissionMessageSuggestsARuleOnlyForAPlainVendor) {
  // Padding at the end is cut but inner spaces stay, so "QX CO 2 " is matched as "QX CO 2".
  // Quotes, control characters and bytes above 0x7E are shown as \x escapes, and no rule is
  // offered, because a copied rule would otherwise contain text chosen by the device.
  const struct {
    std::string vendor;  // as sysfs gives it
    std::string rule;    // the ATTRS{vendor} match of the suggested rule; empty: none
    std::string shown;   // the vendor as the message shows it without a rule
  } cases[] = {
      {"ACME    ", "ATTRS{vendor}==\"ACME\"", ""},
      {"QX CO 2 ", "ATTRS{vendor}==\"QX CO 2\"", ""},
      {"", "ATTRS{vendor}==\"QUORVEN\"", ""},
      // Written out, quotes included, so that nothing breaks out of the quotes.
      {"\",RUN+=\"", "", "vendor text \"\\x22,RUN+=\\x22\" is not plain"},
      {"AC\x1b[2JME", "", "vendor text \"AC\\x1b[2JME\" is not plain"},
      {"AC\x01ME", "", "vendor text \"AC\\x01ME\" is not plain"},  // not what a rule would match
      {"caf\xC3\xA9'`", "", "vendor text \"caf\\xc3\\xa9\\x27\\x60\" is not plain"},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    fake.AddNode("sg0", "0:0:2:0");
    fake.openErrors[fake.Dev("sg0")] = EACCES;
    // An empty vendor means the attribute is missing, not blank; the rule then falls back to a
    // built-in vendor name.
    if (!c.vendor.empty()) fake.Write("sys/class/scsi_generic/sg0/device/vendor", c.vendor + "\n");
    SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
    Address(pt, 0, 2, TestUnitReadyCdb());
    EXPECT_EQ(RunCommand(pt), kErrorTimeout);
    ASSERT_EQ(fake.reports.size(), 1u);
    const std::string& message = fake.reports[0];
    if (!c.rule.empty()) {
      EXPECT_THAT(message, HasSubstr("SUBSYSTEM==\"scsi_generic\", " + c.rule)) << c.vendor;
    } else {
      EXPECT_THAT(message, Not(HasSubstr("ATTRS{"))) << c.vendor;
      EXPECT_THAT(message, HasSubstr(c.shown)) << c.vendor;
    }
    // Goes over the whole message, not just the vendor part. A byte above 0x7E fails whether char
    // is signed or not: it is either negative or too large.
    for (const char ch : message) {
      EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch <= 0x7E)) << static_cast<int>(ch);
    }
  }
}

// The remedy for a node the user may not open: the shipped udev rule first, then a group of the
// library's own, never the group that opens every disk, never the superuser.
TEST(SgDevices, PermissionRemedyPointsToTheRuleThenADedicatedGroup) {
  // A group number for the fake node that the groupName callback below recognises, so no such
  // group has to exist on the machine.
  constexpr gid_t kNodeGid = 4242;
  struct Case {
    const char* what;
    bool ruleInstalled;
    std::string nodeGroup;  // the group database's name of the node's group
    std::vector<std::string> expected;
    // Texts that must not appear, so that advice meant for one situation does not leak into
    // another.
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"rule missing, node of the disk group",
       false,
       "disk",
       {"install the udev rule RULE that comes with the program", "GROUP=\"mo-library\"",
        "SUBSYSTEM==\"scsi_generic\", ATTRS{vendor}==\"ACME\",",
        "add your user to the group \"mo-library\"", "not to \"disk\""},
       {"group \"disk\" that owns", "add your user to it"}},
      {"rule installed, node of the superuser's group",
       true,
       "",
       {"the udev rule RULE gives the user at the desktop access", "switch the library off and on",
        "GROUP=\"mo-library\""},
       {"install the udev rule"}},
      {"node of a group set up for the library",
       true,
       "jukebox",
       {"the udev rule RULE",
        "where the node's group \"jukebox\" is meant for the library, add "
        "your user to it and log in again"},
       {"mo-library", "\"disk\""}},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    fake.AddNode("sg0", "0:0:5:0");
    fake.openErrors[fake.Dev("sg0")] = EACCES;
    fake.Write("sys/class/scsi_generic/sg0/device/vendor", "ACME    \n");
    const std::string rule = (fake.root() / "70-test.rules").string();
    if (c.ruleInstalled) fake.Write("70-test.rules", "# rule\n");
    // Giving a file to a foreign group needs privilege. The skip leaves the whole test, and since
    // the first case already names a group, an ordinary user runs none of them.
    if (!c.nodeGroup.empty() && geteuid() != 0) GTEST_SKIP() << "needs root: chgrp of a fake node";
    // An owner of -1 leaves the owner unchanged. Cases without a group stop at the first operand
    // and never call chown.
    const bool owned = !c.nodeGroup.empty() && chown(fake.Dev("sg0").c_str(), -1, kNodeGid) == 0;
    if (!c.nodeGroup.empty() && !owned) {
      ADD_FAILURE() << c.what << ": cannot give the fake node a group";
      continue;
    }
    SgSystem system = fake.System();
    system.udevRule = rule;
    system.groupName = [&](gid_t gid) { return gid == kNodeGid ? c.nodeGroup : "other"; };
    SgPassThrough pt(std::make_shared<SgBus>(system));
    Address(pt, 0, 5, TestUnitReadyCdb());
    EXPECT_EQ(RunCommand(pt), kErrorTimeout);
    ASSERT_EQ(fake.reports.size(), 1u) << c.what;
    const std::string& message = fake.reports[0];
    // Taken by value because the placeholder RULE is replaced by the temporary path, which is not
    // known when the table is written.
    for (std::string text : c.expected) {
      if (const std::size_t at = text.find("RULE"); at != std::string::npos)
        text.replace(at, 4, rule);
      EXPECT_THAT(message, HasSubstr(text)) << c.what;
    }
    for (const std::string& text : c.absent) EXPECT_THAT(message, Not(HasSubstr(text))) << c.what;
    // The udev rule comes before any group.
    EXPECT_LT(message.find("udev rule " + rule), message.find("group")) << c.what;
    // The blank in "su " keeps ordinary words such as "suggest" from matching.
    for (const char* word : {"root", "sudo", "su "}) EXPECT_THAT(message, Not(HasSubstr(word)));
  }
}

TEST(SgDevices, GroupNamesComeFromTheGroupDatabase) {
  EXPECT_EQ(GroupDatabaseName(0), "root");
  const group* own = getgrgid(getgid());
  // The test may run under a group id that has no entry, in which case the expected name is empty.
  EXPECT_EQ(GroupDatabaseName(getgid()), own ? own->gr_name : "");
  EXPECT_EQ(GroupDatabaseName(static_cast<gid_t>(-2)), "");  // no such group
}

TEST(SgDevices, NodeIsOpenedOnceSharedAndReopenedAfterItWentAway) {
  FakeHost fake;
  fake.AddNode("sg0", "0:0:5:0");
  bool gone = false;
  // Reads the flag on each request, so the device can vanish and return while the bus and its
  // users stay alive.
  fake.respond = [&](const Request&) { return gone ? Errno(ENODEV) : Reply{}; };
  {
    // The block ends the life of both pass-throughs and the bus, so the last check sees the
    // closing done on destruction.
    auto bus = std::make_shared<SgBus>(fake.System());
    SgPassThrough first(bus), second(bus);
    // Coming back to the first user after the second shows that the descriptor is shared and not
    // reopened on each change.
    for (SgPassThrough* pt : {&first, &second, &first}) {
      Address(*pt, 0, 5, TestUnitReadyCdb());
      ASSERT_EQ(RunCommand(*pt), 0);
    }
    EXPECT_EQ(fake.opens.size(), 1u);

    gone = true;
    EXPECT_EQ(RunCommand(first), sgerror::kRequestFailed);
    // ENODEV makes the bus drop its descriptor at once. Had it been kept, the next command would
    // have gone to a dead descriptor instead of opening the node again.
    EXPECT_THAT(fake.closes, ElementsAre(fake.Dev("sg0")));
    gone = false;
    ASSERT_EQ(RunCommand(first), 0);
    EXPECT_EQ(fake.opens.size(), 2u);
  }
  EXPECT_EQ(fake.closes.size(), 2u);  // the bus closes what it holds
}

TEST(SgBusPage, NamesDriverAndLargestTransfer) {
  FakeHost fake;
  fake.AddHost(0, "sym53c8xx", "7");
  fake.AddHost(1, "(null)", "-1");  // no proc_name: the driver behind the host names it
  // The fallback path goes from the host's device link to virtio1/host1, up to its parent virtio1,
  // and through the driver link there. The name is the last part of that link's target,
  // virtio_scsi.
  fs::create_directories(fake.root() / "sys/devices/pci0/virtio1/host1");
  fs::create_directories(fake.root() / "sys/bus/virtio/drivers/virtio_scsi");
  fs::create_directory_symlink(fake.root() / "sys/bus/virtio/drivers/virtio_scsi",
                               fake.root() / "sys/devices/pci0/virtio1/driver");
  fs::create_directory_symlink(fake.root() / "sys/devices/pci0/virtio1/host1",
                               fake.root() / "sys/class/scsi_host/host1/device");
  fake.AddNode("sg0", "0:0:0:0");
  fake.AddNode("sg1", "0:0:5:0");
  fake.Write("sys/class/scsi_generic/sg0/device/block/sda/queue/max_sectors_kb", "1280\n");
  fake.AddNode("sg2", "1:0:5:0");  // a changer: no block queue
  // The line holds a number, a tab and the readable version. The description checked below keeps
  // only the part after the tab.
  fake.Write("proc/scsi/sg/version", "30536\t3.5.36 [20140603]\n");
  fake.Write("proc/scsi/sg/def_reserved_size", "65536\n");
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));

  pt.SetHostAdapter(0);
  EXPECT_EQ(pt.HostAdapterName(), "sym53c8xx");
  // Only sg0 on this adapter has a queue limit, and that limit decides, although sg1 has none and
  // the reserved size is smaller.
  EXPECT_EQ(pt.MaxTransferLength(), 1280 * 1024);
  EXPECT_EQ(pt.ManagerDescription(), "Linux SCSI generic (sg) driver 3.5.36 [20140603]");
  pt.SetHostAdapter(1);
  EXPECT_EQ(pt.HostAdapterName(), "virtio_scsi");
  // The only device on adapter 1 has no block queue, so the reserved size from proc applies.
  EXPECT_EQ(pt.MaxTransferLength(), 65536);

  // Without /proc/scsi/sg: the module's own version, the driver's default reserved size.
  fs::remove_all(fake.root() / "proc/scsi");
  fake.Write("sys/module/sg/version", "3.5.36\n");
  // The same pass-through gives new answers, so these files are read on each call and not kept
  // from the first one.
  EXPECT_EQ(pt.ManagerDescription(), "Linux SCSI generic (sg) driver 3.5.36");
  EXPECT_EQ(pt.MaxTransferLength(), 32768);
}

}  // namespace
}  // namespace vintrel::scsi
