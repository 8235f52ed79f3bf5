// The iSCSI backend over a fake of its libiscsi calls: the address, the LUN layout, the result
// table, the session's life (login, lost connection, time-out) and what the user is told.
#include "scsi/iscsi_passthrough.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/program.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/results.h"

namespace vintrel::scsi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint8_t kReportLuns = 0xA0;

struct Call {
  int lun = 0;
  Bytes cdb;
  DataPhase phase = DataPhase::None;
  Bytes dataOut;
  int length = 0;
  unsigned timeoutMs = 0;
};

// REPORT LUNS data: peripheral addressing for LUNs below 256, flat above.
Bytes LunList(const std::vector<int>& luns) {
  Bytes data(8, '\0');
  PutWord16(data, 2, static_cast<uint16_t>(8 * luns.size()));
  for (int lun : luns) {
    Bytes entry(8, '\0');
    if (lun < 256) {
      PutByte(entry, 1, static_cast<uint8_t>(lun));
    } else {
      PutWord16(entry, 0, static_cast<uint16_t>(0x4000 | lun));
    }
    data += entry;
  }
  return data;
}

IscsiAnswer Answer(Delivery delivery, int status = 0, Bytes sense = {}, Bytes data = {}) {
  IscsiAnswer answer;
  answer.delivery = delivery;
  answer.status = status;
  answer.sense = std::move(sense);
  answer.data = std::move(data);
  return answer;
}

const Bytes kSense = MakeBytes({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0});

// The target behind the fake: its LUNs, the outcome of each login, the answer to each command.
class FakeTarget {
 public:
  std::vector<int> luns{0, 1, 2, 3};
  std::deque<IscsiAnswer> reportLunsAnswers;  // before the LUN list
  std::deque<bool> logins;                    // outcomes of the coming logins; success when empty
  // How a failed login fails.
  IscsiFailure loginFailure = {IscsiEvent::kLoginRefused, {}};
  std::map<std::string, std::string> environment;
  std::function<IscsiAnswer(const Call&)> respond = [](const Call&) {
    return Answer(Delivery::kDelivered);
  };
  int32_t dataSegmentLength = 65536;

  std::vector<Call> calls;  // every command but REPORT LUNS
  int reportLuns = 0;
  Bytes reportLunsCdb;  // the last one
  int loginCount = 0;
  int logoutCount = 0;
  std::vector<std::pair<std::string, std::string>> credentials;  // user, password per login
  std::vector<std::string> reports;
  std::chrono::steady_clock::time_point clock{};
  std::vector<long> slept;  // milliseconds, per wait

  IscsiSystem System() {
    IscsiSystem system;
    system.login = [this](const IscsiAddress&, const std::string& user, const std::string& password,
                          IscsiFailure& failure) {
      ++loginCount;
      credentials.emplace_back(user, password);
      const bool ok = logins.empty() || logins.front();
      if (!logins.empty()) logins.pop_front();
      if (!ok) failure = loginFailure;
      return ok;
    };
    system.command = [this](int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut,
                            int length, unsigned timeoutMs) {
      if (ByteAt(cdb, 0) == kReportLuns) {
        ++reportLuns;
        reportLunsCdb = cdb;
        EXPECT_EQ(lun, 0);
        if (!reportLunsAnswers.empty()) {
          IscsiAnswer answer = reportLunsAnswers.front();
          reportLunsAnswers.pop_front();
          return answer;
        }
        return Answer(Delivery::kDelivered, 0, {}, LunList(luns).substr(0, length));
      }
      calls.push_back({lun, cdb, phase, dataOut, length, timeoutMs});
      return respond(calls.back());
    };
    system.logout = [this] { ++logoutCount; };
    system.dataSegmentLength = [this] { return dataSegmentLength; };
    system.environment = [this](const char* name) -> std::optional<std::string> {
      if (auto it = environment.find(name); it != environment.end()) return it->second;
      return std::nullopt;
    };
    system.report = [this](const std::string& message) { reports.push_back(message); };
    system.now = [this] { return clock; };
    system.sleep = [this](std::chrono::steady_clock::duration wait) {
      slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
      clock += wait;
    };
    return system;
  }

  std::shared_ptr<IscsiSession> Session(const std::string& user = "") {
    IscsiAddress address;
    address.host = "192.0.2.7";
    address.target = "iqn.2024-01.test:library";
    address.user = user;
    return std::make_shared<IscsiSession>(address, System());
  }
};

int Send(PassThrough& pt, int id, const Bytes& cdb, int host = 0) {
  pt.SetHostAdapter(static_cast<int16_t>(host));
  pt.SetSCSIID(static_cast<int16_t>(id));
  pt.SetCDBSize(static_cast<int16_t>(cdb.size()));
  pt.SetCDB(cdb);
  Bytes none;
  return pt.Transfer(DataPhase::None, {}, 0, none);
}

// --- The address.

TEST(IscsiUrl, AcceptedForms) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* target;
    const char* user;
    const char* portal;
  };
  const Case cases[] = {
      {"iscsi://server/iqn.2024-01.test:lib", "server", 3260, "iqn.2024-01.test:lib", "",
       "server:3260"},
      {"iscsi://op@10.0.0.2:3261/iqn.x", "10.0.0.2", 3261, "iqn.x", "op", "10.0.0.2:3261"},
      {"iscsi://[fe80::1]:860/iqn.x", "fe80::1", 860, "iqn.x", "", "[fe80::1]:860"},
      {"iscsi://[::1]/iqn.x", "::1", 3260, "iqn.x", "", "[::1]:3260"},
      {"iscsi://h/iqn.2024-01.test%3Alib", "h", 3260, "iqn.2024-01.test:lib", "", "h:3260"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = ParseIscsiUrl(c.url, error);
    ASSERT_TRUE(address) << c.url << ": " << error;
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->port, c.port) << c.url;
    EXPECT_EQ(address->target, c.target) << c.url;
    EXPECT_EQ(address->user, c.user) << c.url;
    EXPECT_EQ(address->Portal(), c.portal) << c.url;
  }
}

TEST(IscsiUrl, RefusedFormsSayWhyAndNeverRepeatThePassword) {
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"http://server/iqn.x", "must begin with iscsi://"},
      {"iscsi://op%Secret-1@server/iqn.x", "LIBISCSI_CHAP_PASSWORD"},
      {"iscsi://op:Secret-1@server/iqn.x", "LIBISCSI_CHAP_PASSWORD"},
      {"iscsi://@server/iqn.x", "user before @ is empty"},
      {"iscsi:///iqn.x", "host is missing"},
      {"iscsi://server:0/iqn.x", "port must be a number from 1 to 65535"},
      {"iscsi://server:65536/iqn.x", "port must be a number"},
      {"iscsi://server:32a/iqn.x", "port must be a number"},
      {"iscsi://server:/iqn.x", "port must be a number"},
      {"iscsi://[::1/iqn.x", "closing bracket"},
      {"iscsi://server", "target's name is missing"},
      {"iscsi://server/", "target's name is missing"},
      {"iscsi://server/iqn.x/1", "every LUN of the target is scanned"},
      {"iscsi://server/iqn.x%3", "two hexadecimal digits"},
      // Bytes that would cut libiscsi's name short or act on a terminal.
      {"iscsi://127.0.0.1:9/iqn%41%00x", "%00 or another control character"},
      {"iscsi://server/iqn.x%1b]0;t%07", "%00 or another control character"},
      {"iscsi://server/iqn.x%7F", "%00 or another control character"},
      {"iscsi://ser\nver/iqn.x", "it holds a control character"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseIscsiUrl(c.url, error)) << c.url;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.url;
    EXPECT_THAT(error, Not(HasSubstr("Secret-1"))) << c.url;
  }
}

// --- The bus: one adapter, SCSI ID n = LUN n.

TEST(IscsiLayout, IdsAreTheReportedLunsAndOthersAnswerAtOnce) {
  struct Case {
    const char* name;
    std::vector<int> luns;
    int idCount;
  };
  const Case cases[] = {
      {"ControllerChangerTwoDrives", {0, 1, 2, 3}, 4},
      {"Gaps", {0, 5}, 6},
      {"FlatAddressedAndTooHigh", {0, 3, 300, 16}, 4},
      {"Highest", {15}, 16},
      {"None", {}, 0},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    target.luns = c.luns;
    IscsiPassThrough pt(target.Session());
    pt.SetHostAdapter(0);
    EXPECT_EQ(pt.HostAdapterMaxSCSIID(), c.idCount) << c.name;
    for (int id = 0; id < 16; ++id) {
      const bool listed = std::find(c.luns.begin(), c.luns.end(), id) != c.luns.end();
      const std::size_t before = target.calls.size();
      EXPECT_EQ(Send(pt, id, TestUnitReadyCdb()), listed ? 0 : kErrorTimeout) << c.name << id;
      ASSERT_EQ(target.calls.size(), before + (listed ? 1 : 0)) << c.name << id;
      if (listed) {
        EXPECT_EQ(target.calls.back().lun, id);
      }
    }
    EXPECT_EQ(target.reportLuns, 1) << c.name;
  }
}

TEST(IscsiLayout, ReportLunsPastAUnitAttentionOrNotAtAll) {
  FakeTarget attention;
  attention.reportLunsAnswers = {
      Answer(Delivery::kDelivered, scsi_status::kCheckCondition, kSense)};
  IscsiPassThrough first(attention.Session());
  EXPECT_EQ(first.HostAdapterMaxSCSIID(), 4);
  EXPECT_EQ(attention.reportLuns, 2);
  // Select report 0, room for 256 LUNs after the header: 8 + 8 * 256 = 0x808 bytes.
  EXPECT_EQ(HexDump(attention.reportLunsCdb), "A0 00 00 00 00 00 00 00 08 08 00 00");
  EXPECT_TRUE(attention.reports.empty());

  FakeTarget refusing;
  refusing.reportLunsAnswers = {Answer(Delivery::kDelivered, scsi_status::kCheckCondition, kSense),
                                Answer(Delivery::kDelivered, scsi_status::kCheckCondition, kSense)};
  IscsiPassThrough second(refusing.Session());
  EXPECT_EQ(second.HostAdapterMaxSCSIID(), 0);
  EXPECT_EQ(Send(second, 1, TestUnitReadyCdb()), kErrorTimeout);
  ASSERT_EQ(refusing.reports.size(), 1u);
  EXPECT_EQ(refusing.reports[0],
            "vintrel: The iSCSI target iqn.2024-01.test:library at 192.0.2.7:3260 did not list its "
            "LUNs; none of them is scanned.");
}

TEST(IscsiBusPage, OneAdapterWithoutAnIdOfItsOwn) {
  FakeTarget target;
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(pt.AdapterCount(), 1);
  pt.SetHostAdapter(0);
  EXPECT_EQ(pt.HostAdapterSCSIID(), -1);
  EXPECT_EQ(pt.HostAdapterName(), "iSCSI");
  EXPECT_EQ(pt.ManagerDescription(), "libiscsi, portal 192.0.2.7:3260, iqn.2024-01.test:library");
  EXPECT_EQ(pt.MaxTransferLength(), 65536);
  // An adapter past the one: nothing there, and no command leaves.
  pt.SetHostAdapter(1);
  EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 0);
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb(), 1), kErrorTimeout);
  EXPECT_TRUE(target.calls.empty());
}

// --- Results: the table shared with the SCSI-generic backend.

struct ResultCase {
  const char* name;
  IscsiAnswer answer;
  int expected;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

class IscsiResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(IscsiResult, MapsTheAnswerToOneNumber) {
  const ResultCase& c = GetParam();
  FakeTarget target;
  target.respond = [&](const Call&) { return c.answer; };
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), c.expected);
  if (c.expected == kErrorCheckCondition) {
    EXPECT_EQ(pt.SenseBuffer(), c.answer.sense);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IscsiResult,
    ::testing::Values(
        ResultCase{"Good", Answer(Delivery::kDelivered, 0x00), 0},
        ResultCase{"CheckWithSense", Answer(Delivery::kDelivered, 0x02, kSense),
                   kErrorCheckCondition},
        ResultCase{"CheckWithoutSense", Answer(Delivery::kDelivered, 0x02),
                   error::kCheckWithoutSense},
        ResultCase{"Busy", Answer(Delivery::kDelivered, 0x08), error::kBusy},
        ResultCase{"TaskSetFull", Answer(Delivery::kDelivered, 0x28), error::kBusy},
        ResultCase{"ReservationConflict", Answer(Delivery::kDelivered, 0x18),
                   error::kReservationConflict},
        ResultCase{"TaskAborted", Answer(Delivery::kDelivered, 0x40), error::kOtherStatus},
        ResultCase{"ConditionMet", Answer(Delivery::kDelivered, 0x04), error::kOtherStatus},
        ResultCase{"TimedOut", Answer(Delivery::kNoAnswer), kErrorTimeout},
        ResultCase{"Cancelled", Answer(Delivery::kAborted), error::kAborted},
        ResultCase{"TransportFailed", Answer(Delivery::kFailed), error::kTransport},
        ResultCase{"ConnectionLost", Answer(Delivery::kConnectionLost), error::kConnectionLost}));

TEST(IscsiResult, ShortSensePaddedDataInAtTheLengthAskedDataOutAtTheLengthGiven) {
  FakeTarget target;
  target.respond = [](const Call& call) {
    switch (ByteAt(call.cdb, 0)) {
      case 0x00:
        return Answer(Delivery::kDelivered, 0x02, MakeBytes({0x70, 0, 0x06}));
      case 0x12:
        return Answer(Delivery::kDelivered, 0, {}, MakeBytes({0x08, 0x80, 0x05}));
      default:
        return Answer(Delivery::kDelivered);
    }
  };
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorCheckCondition);
  EXPECT_EQ(pt.SenseBuffer(),
            MakeBytes({0x70, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  pt.SetCDBSize(6);
  pt.SetCDB(InquiryCdb());
  Bytes data = "old";
  EXPECT_EQ(pt.Transfer(DataPhase::In, {}, 63, data), 0);
  Bytes expected(63, '\0');
  expected.replace(0, 3, MakeBytes({0x08, 0x80, 0x05}));
  EXPECT_EQ(data, expected);
  EXPECT_EQ(target.calls.back().length, 63);

  pt.SetCDB(ModeSelectCdb());
  EXPECT_EQ(pt.Transfer(DataPhase::Out, Bytes(20, 'x'), 18, data), 0);
  EXPECT_EQ(target.calls.back().dataOut, Bytes(18, 'x'));
  EXPECT_EQ(pt.Transfer(DataPhase::Out, Bytes(4, 'y'), 18, data), 0);
  EXPECT_EQ(target.calls.back().dataOut, Bytes(4, 'y') + Bytes(14, '\0'));

  // A CDB that cannot be formed never leaves.
  const std::size_t sent = target.calls.size();
  pt.SetCDBSize(17);
  EXPECT_EQ(pt.Transfer(DataPhase::None, {}, 0, data), error::kBadCommand);
  EXPECT_EQ(target.calls.size(), sent);
}

// The class the command routine gives, in the milliseconds every backend waits for it.
TEST(IscsiTimeouts, FollowTheCommandClass) {
  FakeTarget target;
  IscsiPassThrough pt(target.Session());
  std::string text;
  Bytes data;
  const auto last = [&] { return target.calls.back().timeoutMs; };
  jbTestUnitReady(0, 1, pt, text);
  EXPECT_EQ(last(), 5'000u);
  jbReadElementStatus(0, 1, pt, text, data, kElementTypeStorage);
  EXPECT_EQ(last(), 60'000u);
  jbMoveMedium(0, 1, pt, text, 8, 1);
  EXPECT_EQ(last(), 600'000u);
  jbTrayEject(0, 1, pt, text, 0);
  EXPECT_EQ(last(), 600'000u);
}

// --- The session.

TEST(IscsiSession, OneLoginForEveryInstanceAndALogoutAtTheEnd) {
  FakeTarget target;
  {
    auto session = target.Session();
    IscsiPassThrough main(session);
    IscsiPassThrough dialog(session);
    EXPECT_EQ(target.loginCount, 0);  // nothing until the first use
    EXPECT_EQ(Send(main, 1, TestUnitReadyCdb()), 0);
    EXPECT_EQ(Send(dialog, 2, InquiryCdb()), 0);
    EXPECT_EQ(dialog.HostAdapterMaxSCSIID(), 4);
    EXPECT_EQ(target.loginCount, 1);
    EXPECT_EQ(target.reportLuns, 1);
  }
  EXPECT_EQ(target.logoutCount, 1);
}

TEST(IscsiSession, ChapCredentialsFromTheAddressAndTheEnvironment) {
  struct Case {
    const char* name;
    std::string addressUser;
    std::map<std::string, std::string> environment;
    std::pair<std::string, std::string> login;
  };
  const Case cases[] = {
      {"UserInTheAddress", "operator", {{"LIBISCSI_CHAP_PASSWORD", "pw"}}, {"operator", "pw"}},
      {"UserInTheEnvironment",
       "",
       {{"LIBISCSI_CHAP_USERNAME", "envuser"}, {"LIBISCSI_CHAP_PASSWORD", "pw"}},
       {"envuser", "pw"}},
      {"AddressOutranksEnvironment",
       "operator",
       {{"LIBISCSI_CHAP_USERNAME", "envuser"}, {"LIBISCSI_CHAP_PASSWORD", "pw"}},
       {"operator", "pw"}},
      {"PasswordWithoutUserIsNoChap", "", {{"LIBISCSI_CHAP_PASSWORD", "pw"}}, {"", ""}},
      {"NoChap", "", {}, {"", ""}},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    target.environment = c.environment;
    IscsiPassThrough pt(target.Session(c.addressUser));
    EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), 0) << c.name;
    ASSERT_EQ(target.credentials.size(), 1u) << c.name;
    EXPECT_EQ(target.credentials[0], c.login) << c.name;
  }
}

// The message is made of the address and the user's name: whatever the password is (the user's
// name, a part of the address, stars), nothing in it is blanked, which would tell the password.
TEST(IscsiSession, RefusedLoginIsToldOnceWithoutThePasswordAndNotTriedAgain) {
  const std::string told =
      "vintrel: The library at 192.0.2.7:3260 refused the login as operator: check the user and "
      "the password in LIBISCSI_CHAP_PASSWORD.";
  for (const char* password : {"Wrong-Secret-9", "operator", "library", "192.0", "*", "**"}) {
    FakeTarget target;
    target.environment = {{"LIBISCSI_CHAP_PASSWORD", password}};
    target.logins = {false};
    IscsiPassThrough pt(target.Session("operator"));
    std::string text;
    EXPECT_FALSE(jbTestUnitReady(0, 1, pt, text));
    EXPECT_EQ(text, "SCSI Timeout - on HA : 0 ID : 1");
    EXPECT_EQ(pt.HostAdapterMaxSCSIID(), 0);
    EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
    EXPECT_EQ(target.loginCount, 1);
    EXPECT_TRUE(target.calls.empty());
    ASSERT_EQ(target.reports.size(), 1u);
    EXPECT_EQ(target.reports[0], told) << password;
    // The window shows the same message in place of its "not found".
    EXPECT_EQ(pt.UnreachableMessage(), told);
  }
}

TEST(IscsiSession, ChapUserWithoutPasswordIsNotTried) {
  FakeTarget target;
  IscsiPassThrough pt(target.Session("operator"));
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(target.loginCount, 0);
  ASSERT_EQ(target.reports.size(), 1u);
  EXPECT_EQ(target.reports[0],
            "vintrel: The address names the CHAP user operator, but LIBISCSI_CHAP_PASSWORD, which "
            "holds the password, is not set.");
}

// A move whose connection broke may have run: it fails with its own text, is not sent again,
// and the next command goes over a fresh session.
TEST(IscsiSession, LostConnectionIsReestablishedOnceAndTheCommandNotRepeated) {
  FakeTarget target;
  target.respond = [](const Call& call) {
    return Answer(ByteAt(call.cdb, 0) == 0xA5 ? Delivery::kConnectionLost : Delivery::kDelivered);
  };
  IscsiPassThrough pt(target.Session());
  std::string text;
  EXPECT_FALSE(jbMoveMedium(0, 1, pt, text, 8, 1));
  EXPECT_EQ(text, "SCSI connection lost - HA : 0 ID : 1");
  int moves = 0;
  for (const Call& call : target.calls) moves += ByteAt(call.cdb, 0) == 0xA5;
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(target.loginCount, 2);
  EXPECT_EQ(target.logoutCount, 1);
  EXPECT_EQ(target.reportLuns, 1);  // the LUNs are the target's, not the session's
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), 0);
  EXPECT_EQ(target.loginCount, 2);
  EXPECT_TRUE(target.reports.empty());
}

// A target that restarts: the session lost with it is tried again at each later command, after
// a back-off that doubles up to four seconds, said once, and a target that is back is reached
// again.
TEST(IscsiSession, ConnectionThatCannotBeReestablishedIsTriedAgainAfterABackoff) {
  FakeTarget target;
  target.logins = {true, false, false, false, false, false, false};
  target.loginFailure = {IscsiEvent::kRefused, {}};
  int sent = 0;
  target.respond = [&](const Call&) {
    return Answer(++sent == 1 ? Delivery::kConnectionLost : Delivery::kDelivered);
  };
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), error::kConnectionLost);
  EXPECT_THAT(target.reports,
              ElementsAre("vintrel: The connection to 192.0.2.7:3260 was lost.\n"
                          "vintrel: The library at 192.0.2.7:3260 refused the connection."));
  for (int command = 0; command < 5; ++command)
    EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(target.loginCount, 7);  // one more at each command
  EXPECT_EQ(target.slept, (std::vector<long>{500, 1000, 2000, 4000, 4000}));
  EXPECT_EQ(target.reports.size(), 1u);
  // Back: the next command goes through, after the last wait.
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), 0);
  EXPECT_EQ(target.loginCount, 8);
  EXPECT_EQ(target.calls.size(), 2u);
  // Time that passed meanwhile counts toward the wait.
  target.logins = {false};
  target.respond = [](const Call&) { return Answer(Delivery::kConnectionLost); };
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), error::kConnectionLost);
  target.clock += std::chrono::seconds(10);
  target.respond = [](const Call&) { return Answer(Delivery::kDelivered); };
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), 0);
  EXPECT_EQ(target.slept.size(), 6u);
}

// A target never reached is not tried again: there is no library to come back to.
TEST(IscsiSession, FirstLoginThatFailsIsNotRepeated) {
  FakeTarget target;
  target.logins = {false};
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(target.loginCount, 1);
  EXPECT_TRUE(target.slept.empty());
}

// The program gives a login up (its start-up was cancelled): nothing is said, no login follows;
// commands on a session already open go on, and only a login after a loss is not tried.
TEST(IscsiSession, ALoginGivenUpSaysNothingAndNoneFollows) {
  FakeTarget target;
  std::shared_ptr<IscsiSession> session = target.Session();
  target.loginFailure = {IscsiEvent::kNoAnswer, {}};
  target.logins = {false};
  IscsiSystem system = target.System();
  auto login = system.login;
  IscsiAddress address;
  address.host = "192.0.2.7";
  address.target = "iqn.2024-01.test:library";
  std::shared_ptr<IscsiSession> given;
  system.login = [&](const IscsiAddress& a, const std::string& u, const std::string& p,
                     IscsiFailure& f) {
    given->GiveUp();  // while the login waits for the target
    return login(a, u, p, f);
  };
  given = std::make_shared<IscsiSession>(address, system);
  IscsiPassThrough pt(given);
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(target.loginCount, 1);
  EXPECT_TRUE(target.reports.empty());
  EXPECT_EQ(pt.UnreachableMessage(), "");

  FakeTarget open;
  open.respond = [&](const Call&) {
    return Answer(open.calls.size() == 2 ? Delivery::kConnectionLost : Delivery::kDelivered);
  };
  IscsiPassThrough running(open.Session());
  EXPECT_EQ(Send(running, 1, TestUnitReadyCdb()), 0);
  running.GiveUpWaiting();
  EXPECT_EQ(Send(running, 1, TestUnitReadyCdb()), error::kConnectionLost);
  EXPECT_EQ(Send(running, 1, TestUnitReadyCdb()), kErrorTimeout);
  EXPECT_EQ(open.loginCount, 1);
  EXPECT_EQ(open.calls.size(), 2u);
}

// The target may still work on a command that timed out; its late answer must meet nothing.
TEST(IscsiSession, TimeOutClosesTheSessionAndTheNextCommandOpensAFreshOne) {
  FakeTarget target;
  int sent = 0;
  target.respond = [&](const Call&) {
    return Answer(++sent == 1 ? Delivery::kNoAnswer : Delivery::kDelivered);
  };
  IscsiPassThrough pt(target.Session());
  std::string text;
  EXPECT_FALSE(jbTestUnitReady(0, 1, pt, text));
  EXPECT_EQ(text, "SCSI Timeout - on HA : 0 ID : 1");
  EXPECT_EQ(target.logoutCount, 1);
  EXPECT_EQ(target.loginCount, 1);
  EXPECT_TRUE(jbTestUnitReady(0, 1, pt, text));
  EXPECT_EQ(target.loginCount, 2);
  EXPECT_EQ(sent, 2);
}

// The program's own sentences, one for each thing that befalls a session; what libiscsi said
// only where it tells more.
TEST(IscsiMessages, InTheProgramsOwnWords) {
  IscsiAddress address;
  address.host = "server.example";
  address.port = 3261;
  address.target = "iqn.2024-01.test:library";
  struct Case {
    IscsiFailure failure;
    std::string user;
    std::string text;
  };
  const Case cases[] = {
      {{IscsiEvent::kRefused, "iscsi_service_reconnect_if_loggedin. Can not reconnect right now."},
       "",
       "The library at server.example:3261 refused the connection."},
      {{IscsiEvent::kLost, "socket error"}, "", "The connection to server.example:3261 was lost."},
      {{IscsiEvent::kUnreachable, "No route to host"},
       "",
       "The library at server.example:3261 cannot be reached: No route to host."},
      {{IscsiEvent::kUnknownHost,
        "Invalid target:server.example:3261  Can not resolv into "
        "IPv4/v6."},
       "",
       "No address is known for the name server.example."},
      {{IscsiEvent::kNoAnswer, {}},
       "",
       "The library at server.example:3261 did not answer the login in time."},
      {{IscsiEvent::kTargetNotFound, "Status: Target not found(515)"},
       "",
       "The library at server.example:3261 has no iSCSI target iqn.2024-01.test:library, or "
       "does not let this computer reach it."},
      {{IscsiEvent::kLoginRefused, {}},
       "operator",
       "The library at server.example:3261 refused the login as operator: check the user and the "
       "password in LIBISCSI_CHAP_PASSWORD."},
      {{IscsiEvent::kLoginRefused, {}},
       "",
       "The library at server.example:3261 refused the login: it may want a CHAP user "
       "(iscsi://USER@server.example/...) and the password in LIBISCSI_CHAP_PASSWORD."},
      {{IscsiEvent::kNotAuthorized, {}},
       "",
       "The library at server.example:3261 does not let this computer log in to "
       "iqn.2024-01.test:library."},
      {{IscsiEvent::kOther, "Failed to log in to target. Status: Out of resources(1026)."},
       "",
       "The login to the library at server.example:3261 failed: Failed to log in to target. "
       "Status: Out of resources(1026)."},
      {{IscsiEvent::kOther, {}}, "", "The login to the library at server.example:3261 failed."},
  };
  for (const Case& c : cases) EXPECT_EQ(IscsiMessage(c.failure, address, c.user), c.text);
}

// The name in front is the program's own.
TEST(IscsiMessages, BeginWithTheProgramsName) {
  SetProgramName("vintrelctl");
  FakeTarget target;
  target.logins = {false};
  target.loginFailure = {IscsiEvent::kRefused, {}};
  IscsiPassThrough pt(target.Session());
  EXPECT_EQ(Send(pt, 1, TestUnitReadyCdb()), kErrorTimeout);
  SetProgramName("vintrel");
  EXPECT_THAT(target.reports,
              ElementsAre("vintrelctl: The library at 192.0.2.7:3260 refused the connection."));
}

}  // namespace
}  // namespace vintrel::scsi
