// The whole application over iSCSI against tgt, an independent SCSI target, on loopback: start-up
// finds the library by the bus scan, the list shows tgt's cells, a drop loads a disk and the
// pop-up returns it, the information dialog reads tgt's answers, and closing sends the
// shutdown's commands; all through the real widgets, with the trace checked line by line. Also
// CHAP with the right and a wrong password, and a connection that breaks under a move.
//
// Run by tests/iscsi/with_tgt, which starts a private tgtd and names it in the environment.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "common/identity.h"
#include "library/backend.h"
#include "mainwindow/main_window.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/iscsi_passthrough.h"
#include "scsi/replies.h"
#include "scsi/trace.h"
#include "support/screen_script.h"
#include "support/temp_dir.h"

namespace vintrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_TRUE(value) << name << " is not set: run the test through tests/iscsi/with_tgt";
  return value ? value : "";
}

std::string Url(const std::string& target, const std::string& user = "") {
  return "iscsi://" + (user.empty() ? "" : user + "@") + Env("VINTREL_TGT_PORTAL") + "/" + target;
}

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "iscsi_tgt_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// The trace's result of a CHECK CONDITION with tgt's 18 bytes of fixed-format sense.
std::string Check(int key, int asc, int ascq) {
  return "check 70 00 " + scsi::HexByte(key) + " 00 00 00 00 0A 00 00 00 00 " + scsi::HexByte(asc) +
         " " + scsi::HexByte(ascq) + " 00 00 00 00";
}
std::string SenseText(int key, int asc, int ascq) {
  return "[EC 0x70] : [SK 0x" + scsi::HexByte(key) + "] : [ASC 0x" + scsi::HexByte(asc) +
         "] : [ASCQ 0x" + scsi::HexByte(ascq) + "]";
}
const std::string kProbe = "00 00 00 00 00 00 => ";
const std::string kAttention = Check(0x06, 0x29, 0x00);      // a new session's unit attention
const std::string kInvalidOpcode = Check(0x05, 0x20, 0x00);  // what tgt does not know

// What tgt holds, read over a session of its own (so that the trace shows only the window's).
struct Holding {
  bool drive1 = false, drive2 = false;
  int drive1Source = 0;
  std::vector<bool> cells;  // all 36
};
Holding ReadTgt() {
  std::string error;
  const auto address = scsi::ParseIscsiUrl(Url(Env("VINTREL_TGT_LIBRARY")), error);
  auto session = std::make_shared<scsi::IscsiSession>(*address, scsi::IscsiSystem());
  scsi::IscsiPassThrough aspi(session);
  Holding holding;
  std::string text;
  scsi::Bytes drives, cells;
  EXPECT_TRUE(scsi::jbReadElementStatus(0, 1, aspi, text, drives, scsi::kElementTypeDataTransfer));
  EXPECT_TRUE(scsi::jbReadElementStatus(0, 1, aspi, text, cells, scsi::kElementTypeStorage));
  namespace es = scsi::element_status;
  holding.drive1 = scsi::ByteAt(drives, es::DriveDescriptor(1) + es::kFlags) & es::kFull;
  holding.drive2 = scsi::ByteAt(drives, es::DriveDescriptor(2) + es::kFlags) & es::kFull;
  holding.drive1Source = scsi::ByteAt(drives, es::DriveDescriptor(1) + es::kSourceAddressLow);
  EXPECT_EQ(cells.size(), 16u + 36 * 16);
  for (int cell = 0; cell < 36; ++cell)
    holding.cells.push_back(scsi::ByteAt(cells, es::StorageFlags(cell, 16)) & es::kFull);
  return holding;
}

// tgt never sets the ACCESS bit of its storage elements, which says "access allowed" (SMC-3) and
// which this library sets for every cell in place, so that the application rightly reads tgt's
// cells as not available. For the operator's moves to be tried, this sets the bit in tgt's
// storage replies; everything else passes unchanged.
class AccessibleCells : public scsi::ForwardingPassThrough {
 public:
  explicit AccessibleCells(std::unique_ptr<scsi::PassThrough> inner)
      : ForwardingPassThrough(std::move(inner)) {}
  int Transfer(scsi::DataPhase phase, const scsi::Bytes& out, int length,
               scsi::Bytes& in) noexcept override {
    const int number = inner().Transfer(phase, out, length, in);
    namespace es = scsi::element_status;
    const scsi::Bytes cdb = SizedCdb();
    if (number == 0 && scsi::ByteAt(cdb, 0) == 0xB8 &&
        (scsi::ByteAt(cdb, 1) & 0x0F) == scsi::kElementTypeStorage) {
      const std::size_t step = es::StorageDescriptorLength(in);
      for (std::size_t at = es::kFirstDescriptor + es::kFlags; at < in.size(); at += step)
        in[at] = static_cast<char>(scsi::ByteAt(in, at) | es::kAccessible);
    }
    return number;
  }
};

// A main window on the library that tgt serves, every command traced.
class TgtWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ResetLibraryIdentity();
    tracePath = (dir.path() + "/trace.txt").toStdString();
  }
  void TearDown() override {
    window.reset();
    ResetLibraryIdentity();
  }

  void Open(scsi::PassThroughFactory factory) {
    window = std::make_unique<mainwindow::frm1>(std::move(factory));
    window->runDrag = [](QDrag&) {};
    window->runPopup = [this](QMenu& menu, const QPoint&) { popups.push_back(&menu); };
    window->runDialog = [this](QDialog& dialog) { onDialog(dialog); };
  }

  // The program's own choice of backend, as `vintrel --iscsi=URL` makes it, with the trace
  // outermost and tgt's cells accessible.
  void OpenAsTheProgram(const std::string& url) {
    library::Options options;
    options.iscsiUrl = url;
    std::string error;
    scsi::PassThroughFactory base = library::MakePassThroughFactory(options, error);
    ASSERT_TRUE(base) << error;
    auto stream = scsi::TracePassThrough::OpenStream(tracePath, error);
    ASSERT_TRUE(stream) << error;
    Open([base, stream]() -> std::unique_ptr<scsi::PassThrough> {
      return std::make_unique<scsi::TracePassThrough>(stream,
                                                      std::make_unique<AccessibleCells>(base()));
    });
  }

  // The same, with the backend's messages kept for the test.
  void OpenWithReports(const std::string& url) {
    std::string error;
    const auto address = scsi::ParseIscsiUrl(url, error);
    ASSERT_TRUE(address) << error;
    scsi::IscsiSystem system;
    system.report = [this](const std::string& message) { reports.push_back(message); };
    auto session = std::make_shared<scsi::IscsiSession>(*address, std::move(system));
    auto stream = scsi::TracePassThrough::OpenStream(tracePath, error);
    ASSERT_TRUE(stream) << error;
    Open([session, stream]() -> std::unique_ptr<scsi::PassThrough> {
      return std::make_unique<scsi::TracePassThrough>(
          stream, std::make_unique<scsi::IscsiPassThrough>(session));
    });
  }

  std::vector<std::string> Trace() const {
    std::ifstream in(tracePath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The trace lines written since the last call.
  std::vector<std::string> NewTrace() {
    std::vector<std::string> all = Trace();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  // Three passing probes and the command, to the library at 0:1.
  static std::vector<std::string> Probed(const std::string& command, const std::string& result) {
    return {"0:1 " + kProbe + "ok", "0:1 " + kProbe + "ok", "0:1 " + kProbe + "ok",
            "0:1 " + command + " => " + result};
  }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* found = window->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  QString Caption(int drive) const {
    return Find<QLabel>(QString("Label1(%1)").arg(drive).toLatin1())->text();
  }
  QString Row(int row) const { return Find<QListWidget>("List1")->item(row)->text(); }

  void Drop(int row, int drive) {
    window->model().List1.SetListIndex(row);
    QWidget* picture = Find(QString("picDrive(%1)").arg(drive).toLatin1());
    QMimeData data;
    data.setData(mainwindow::kDragMimeType, QByteArray());
    QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &enter);
    QDropEvent drop(QPoint(20, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &drop);
  }
  void SendHome(int drive) {
    QWidget* picture = Find(QString("picDrive(%1)").arg(drive).toLatin1());
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(10, 10),
                      picture->mapToGlobal(QPoint(10, 10)), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(picture, &press);
    ASSERT_FALSE(popups.empty());
    Find<QAction>("mnuSendHome")->trigger();
  }

  testing::ScreenScript screen;
  QTemporaryDir dir;
  std::string tracePath;
  std::size_t seen = 0;
  std::unique_ptr<mainwindow::frm1> window;
  std::vector<QMenu*> popups;
  std::function<void(QDialog&)> onDialog = [](QDialog&) {};
  std::vector<std::string> reports;
};

TEST_F(TgtWindow, WholeApplication) {
  OpenAsTheProgram(Url(Env("VINTREL_TGT_LIBRARY")));

  // --- Start-up. LUN 0 is tgt's controller, passed over; LUN 1 the library. tgt knows no
  // PREVENT ALLOW MEDIUM REMOVAL, so the tray lock fails with its box.
  ASSERT_EQ(window->Load(), mainwindow::LoadResult::kReady);
  window->show();
  std::vector<std::string> expected;
  for (const char* target : {"0:0", "0:1"}) {
    expected.push_back(std::string(target) + " " + kProbe + kAttention);
    expected.push_back(std::string(target) + " " + kProbe + "ok");
    expected.push_back(std::string(target) + " " + kProbe + "ok");
    expected.push_back(std::string(target) + " 12 00 00 00 3F 00 => ok");
  }
  // tgt's changer lists and answers its unit serial number.
  expected.push_back("0:1 12 01 00 00 FF 00 => ok");
  expected.push_back("0:1 12 01 80 00 FF 00 => ok");
  for (const char* command :
       {"07 00 00 00 00 00", "B8 02 00 03 00 00 00 00 00 FF 00 00",
        "B8 04 00 01 00 00 00 00 00 FF 00 00", "B8 01 00 00 00 00 00 00 00 FF 00 00"}) {
    for (const std::string& line : Probed(command, "ok")) expected.push_back(line);
    // 36 descriptors of 16 bytes: the header counts 592 bytes, asked for again whole.
    if (std::string(command).starts_with("B8 02"))
      expected.push_back("0:1 B8 02 00 03 00 00 00 00 02 50 00 00 => ok");
  }
  for (const std::string& line : Probed("1E 00 00 00 01 00", kInvalidOpcode))
    expected.push_back(line);
  EXPECT_EQ(NewTrace(), expected);
  EXPECT_EQ(LibraryIdentity.unitSerialNumber, "beaf11");
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "Failed to lock tray in form_load : Program may not work as expected.\r\n" +
                SenseText(0x05, 0x20, 0x00));
  EXPECT_EQ(screen.boxes[0].style, 64);
  EXPECT_EQ(screen.boxes[0].title, "Quorven Vintrel for K471-B2");
  EXPECT_EQ(window->windowTitle(), "Quorven Vintrel for K471-B2");

  // --- tgt's cells: disks in cells 1-6, 16-byte descriptors, every one of them read.
  auto* list = Find<QListWidget>("List1");
  ASSERT_EQ(list->count(), 36);
  EXPECT_EQ(Row(0), " CLN : Empty");
  for (int cell = 1; cell <= 6; ++cell)
    EXPECT_EQ(Row(cell), QString("%1 : MO Disk").arg(cell, 4, 10, QChar('0'))) << cell;
  for (int cell = 7; cell <= 34; ++cell)
    EXPECT_EQ(Row(cell), QString("%1 : Empty").arg(cell, 4, 10, QChar('0'))) << cell;
  EXPECT_EQ(Row(35), "IMPX : Empty");
  EXPECT_EQ(Caption(1), "EMPTY");
  EXPECT_EQ(Caption(2), "EMPTY");

  // --- A drop loads the disk of cell 5 into drive 1; the pop-up sends it home.
  Drop(5, 1);
  EXPECT_EQ(NewTrace(), Probed("A5 00 00 00 00 08 00 01 00 00 00 00", "ok"));
  EXPECT_EQ(Caption(1), "CELL : 0005");
  EXPECT_EQ(Row(5), "DRV1 : MO Disk");
  Holding held = ReadTgt();
  EXPECT_TRUE(held.drive1);
  EXPECT_EQ(held.drive1Source, 8);
  EXPECT_FALSE(held.cells[5]);

  SendHome(1);
  EXPECT_EQ(NewTrace(), Probed("A5 00 00 00 00 01 00 08 00 00 00 00", "ok"));
  EXPECT_EQ(Caption(1), "EMPTY");
  EXPECT_EQ(Row(5), "0005 : MO Disk");
  held = ReadTgt();
  EXPECT_FALSE(held.drive1);
  EXPECT_TRUE(held.cells[5]);
  EXPECT_EQ(screen.boxes.size(), 1u);

  // --- The information dialog, on its Accessor page, then the SCSI Bus page. tgt has no mode
  // page 0x30 (05/24/00) and puts none of the library's IDs into its INQUIRY data.
  std::vector<std::string> accessor, bus;
  onDialog = [&](QDialog& dialog) {
    auto* lines = dialog.findChild<QListWidget*>("List1");
    ASSERT_TRUE(lines);
    for (int i = 0; i < lines->count(); ++i)
      accessor.push_back(lines->item(i)->text().toStdString());
    dialog.findChild<QRadioButton*>("Option5")->click();
    for (int i = 0; i < lines->count(); ++i) bus.push_back(lines->item(i)->text().toStdString());
  };
  Find<QAction>("mnuDevInfo")->trigger();
  EXPECT_EQ(accessor, (std::vector<std::string>{
                          "Peripheral device type : Medium Changer Device (08)",
                          "Vendor : QUORVEN ",
                          "Product identification : K471-B2         ",
                          "Product revision : 0100",
                          "SCSI ID : 0",
                          "Drive 1 SCSI ID : 0",
                          "Drive 2 SCSI ID : 0",
                          "Error getting Mode Sense Data",
                          SenseText(0x05, 0x24, 0x00),
                          "Element address : 40",
                          "Element status : Good",
                          "Element occupancy : Empty",
                      }));
  ASSERT_EQ(bus.size(), 4u);
  EXPECT_EQ(bus[0], "Number of SCSI cards    : 1");
  EXPECT_EQ(bus[1], "Host adapter name       : ISCSI");
  EXPECT_EQ(bus[2], "Windows ASPI Manager    : libiscsi, portal " + Env("VINTREL_TGT_PORTAL") +
                        ", " + Env("VINTREL_TGT_LIBRARY"));
  EXPECT_THAT(bus[3], HasSubstr("8"));  // tgt declares no MaxRecvDataSegmentLength: 8192
  NewTrace();

  // --- A vendor command and the tray's unlock, which tgt does not know: each workflow's box.
  Find<QAction>("clean1")->trigger();
  EXPECT_EQ(NewTrace(), Probed(scsi::HexDump(scsi::CleanDriveCdb(1)), kInvalidOpcode));
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[1].text,
            "The cleaning of drive 1 failed.\r\n" + SenseText(0x05, 0x20, 0x00));
  EXPECT_EQ(screen.boxes[1].style, 48);
  Find<QAction>("mnuEjectAll")->trigger();
  EXPECT_EQ(NewTrace(), Probed("1E 00 00 00 00 00", kInvalidOpcode));
  ASSERT_EQ(screen.boxes.size(), 3u);
  EXPECT_EQ(screen.boxes[2].text,
            "Failed to unlock tray in mnuTrayEjectAll \r\n" + SenseText(0x05, 0x20, 0x00));
  EXPECT_EQ(screen.boxes[2].style, 64);
  EXPECT_EQ(screen.boxes[2].title, "Quorven Vintrel for K471-B2");

  // --- A disk left in drive 2; closing returns it. tgt refuses the mode page (no box) and the
  // unlock (its box).
  Drop(6, 2);
  EXPECT_EQ(NewTrace(), Probed("A5 00 00 00 00 09 00 02 00 00 00 00", "ok"));
  screen.answers = {kAnswerOk};
  EXPECT_TRUE(window->close());
  expected =
      Probed(scsi::HexDump(scsi::ModeSelectCdb()) + " | " + scsi::HexDump(scsi::ModeSelectList(0)),
             kInvalidOpcode);
  // It reads the library first; tgt names no source, and the home the window knows stays.
  for (const char* read :
       {"B8 02 00 03 00 00 00 00 00 FF 00 00", "B8 04 00 01 00 00 00 00 00 FF 00 00",
        "A5 00 00 00 00 02 00 09 00 00 00 00"}) {
    for (const std::string& line : Probed(read, "ok")) expected.push_back(line);
    if (std::string(read).starts_with("B8 02"))
      expected.push_back("0:1 B8 02 00 03 00 00 00 00 02 50 00 00 => ok");
  }
  for (const std::string& line : Probed("1E 00 00 00 00 00", kInvalidOpcode))
    expected.push_back(line);
  EXPECT_EQ(NewTrace(), expected);
  ASSERT_EQ(screen.boxes.size(), 5u);
  EXPECT_EQ(screen.boxes[3].style, 33);
  EXPECT_EQ(screen.boxes[4].text,
            "The tray may still be locked: Disk, Load Tray, or switch the library off and on.\r\n" +
                SenseText(0x05, 0x20, 0x00));
  EXPECT_EQ(screen.boxes[4].style, 48);
  EXPECT_EQ(screen.boxes[4].title, "Quorven Vintrel for  K471-B2");
  held = ReadTgt();
  EXPECT_FALSE(held.drive2);
  EXPECT_TRUE(held.cells[6]);
}

// The password comes from the environment; right, the library opens; wrong, the operator reads
// why. Neither the boxes, nor the messages, nor the trace ever carry it.
TEST_F(TgtWindow, ChapRightAndWrongPassword) {
  const std::string password = Env("VINTREL_TGT_CHAP_PASSWORD");
  const std::string url = Url(Env("VINTREL_TGT_CHAP_TARGET"), Env("VINTREL_TGT_CHAP_USER"));
  const auto nothingCarries = [&](const std::string& secret) {
    for (const auto& box : screen.boxes) EXPECT_THAT(box.text, Not(HasSubstr(secret)));
    for (const auto& line : Trace()) EXPECT_THAT(line, Not(HasSubstr(secret)));
    for (const auto& message : reports) EXPECT_THAT(message, Not(HasSubstr(secret)));
  };

  setenv(scsi::kChapPasswordVariable, password.c_str(), 1);
  OpenWithReports(url);
  EXPECT_EQ(window->Load(), mainwindow::LoadResult::kReady);
  EXPECT_EQ(window->windowTitle(), "Quorven Vintrel for K471-B2");
  // tgt's own storage flags, without the ACCESS bit: every cell reads as not available.
  EXPECT_EQ(Row(1), "0001 : Not available");
  EXPECT_EQ(Row(7), "0007 : Not available");
  EXPECT_TRUE(reports.empty());
  nothingCarries(password);
  window.reset();
  ResetLibraryIdentity();
  screen.boxes.clear();

  const std::string wrong = password + "-wrong";
  setenv(scsi::kChapPasswordVariable, wrong.c_str(), 1);
  OpenWithReports(url);
  EXPECT_EQ(window->Load(), mainwindow::LoadResult::kEnded);
  unsetenv(scsi::kChapPasswordVariable);
  ASSERT_EQ(screen.boxes.size(), 1u);
  // The login's failure is the one message, in the box too.
  EXPECT_THAT(reports, ElementsAre("vintrel: The library at " + Env("VINTREL_TGT_PORTAL") +
                                   " refused the login as operator: check the user and the "
                                   "password in LIBISCSI_CHAP_PASSWORD."));
  EXPECT_EQ(screen.boxes[0].text, reports[0]);
  for (const std::string& line : Trace()) EXPECT_THAT(line, HasSubstr("=> timeout"));
  nothingCarries(wrong);
  nothingCarries(password);
}

// What the user hears when no session opens, from a real target and a real socket.
TEST(TgtMessages, SessionsThatCannotOpen) {
  // A loopback port nothing listens on: bound, then closed again.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof any;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), size), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(any.sin_port));
  close(probe);

  struct Case {
    std::string url;
    std::string report;
  };
  const Case cases[] = {
      {"iscsi://" + closed + "/" + Env("VINTREL_TGT_LIBRARY"),
       "vintrel: The library at " + closed + " refused the connection."},
      {Url("iqn.2024-01.test.vintrel:no-such-target"),
       "vintrel: The library at " + Env("VINTREL_TGT_PORTAL") +
           " has no iSCSI target iqn.2024-01.test.vintrel:no-such-target, or does not let this "
           "computer reach it."},
      {Url(Env("VINTREL_TGT_CHAP_TARGET")),
       "vintrel: The library at " + Env("VINTREL_TGT_PORTAL") +
           " refused the login: it may want a CHAP user (iscsi://USER@127.0.0.1/...) and the "
           "password in LIBISCSI_CHAP_PASSWORD."},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = scsi::ParseIscsiUrl(c.url, error);
    ASSERT_TRUE(address) << error;
    std::vector<std::string> reports;
    scsi::IscsiSystem system;
    system.report = [&reports](const std::string& message) { reports.push_back(message); };
    scsi::IscsiPassThrough aspi(std::make_shared<scsi::IscsiSession>(*address, system));
    EXPECT_EQ(aspi.HostAdapterMaxSCSIID(), 0) << c.url;
    EXPECT_THAT(reports, ElementsAre(c.report)) << c.url;
  }
}

// tgt drops the connection between two commands; the move that meets the broken connection fails
// with its own text and is not sent again over the new session: the disk stays in its cell.
TEST(TgtConnection, LostUnderAMoveIsReestablishedAndTheMoveNotRepeated) {
  std::string error;
  const auto address = scsi::ParseIscsiUrl(Url(Env("VINTREL_TGT_LIBRARY")), error);
  ASSERT_TRUE(address) << error;
  auto session = std::make_shared<scsi::IscsiSession>(*address, scsi::IscsiSystem());
  scsi::IscsiPassThrough aspi(session);
  std::string text;
  scsi::jbTestUnitReady(0, 1, aspi, text);  // the session's unit attention

  const std::string tgt = "tgtadm -C " + Env("VINTREL_TGT_CONTROL") + " --lld iscsi ";
  const std::string drop = tgt + "--op delete --mode conn --tid 1 --cid 0 --sid $(" + tgt +
                           "--op show --mode conn --tid 1 | sed -n 's/^Session: //p' | head -n1)";
  ASSERT_EQ(std::system(drop.c_str()), 0);

  text.clear();
  EXPECT_FALSE(scsi::ExecuteCommand(
      0, 1, aspi, text,
      scsi::Command::NoData(scsi::MoveMediumCdb(8, 1), scsi::TimeoutClass::Motion)));
  EXPECT_EQ(text, "SCSI connection lost - HA : 0 ID : 1");
  // The new session's first command meets its unit attention; then the library is as it was.
  text.clear();
  scsi::Bytes drives;
  EXPECT_TRUE(scsi::jbReadElementStatus(0, 1, aspi, text, drives, scsi::kElementTypeDataTransfer));
  EXPECT_EQ(text, SenseText(0x06, 0x29, 0x00));
  namespace es = scsi::element_status;
  EXPECT_EQ(scsi::ByteAt(drives, es::DriveDescriptor(1) + es::kFlags) & es::kFull, 0);
  text.clear();
  EXPECT_TRUE(scsi::jbMoveMedium(0, 1, aspi, text, 8, 1));
  EXPECT_TRUE(scsi::jbMoveMedium(0, 1, aspi, text, 1, 8));
}

// The target goes away while the session is open and comes back (as a restarted daemon does):
// the command that meets the loss fails, the session is tried again at the next command after a
// short back-off, and a target that is back is reached again.
TEST(TgtConnection, ATargetThatComesBackIsReachedAgain) {
  std::string error;
  const auto address = scsi::ParseIscsiUrl(Url(Env("VINTREL_TGT_LIBRARY")), error);
  ASSERT_TRUE(address) << error;
  std::vector<std::string> reports;
  scsi::IscsiSystem system;
  system.report = [&reports](const std::string& message) { reports.push_back(message); };
  auto session = std::make_shared<scsi::IscsiSession>(*address, system);
  scsi::IscsiPassThrough aspi(session);
  std::string text;
  scsi::jbTestUnitReady(0, 1, aspi, text);  // the session's unit attention
  ASSERT_TRUE(scsi::jbTestUnitReady(0, 1, aspi, text)) << text;

  const std::string control = Env("VINTREL_TGT_CONTROL");
  const std::string remove =
      "tgtadm -C " + control + " --lld iscsi --op delete --mode target --tid 1 --force";
  ASSERT_EQ(std::system(remove.c_str()), 0);
  EXPECT_FALSE(scsi::jbTestUnitReady(0, 1, aspi, text));
  EXPECT_FALSE(scsi::jbTestUnitReady(0, 1, aspi, text));  // still away: tried again, in vain
  EXPECT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);

  vintrel::testing::TempDir work;
  const std::string back = "bash -c 'source " VINTREL_SOURCE_DIR
                           "/tests/support/tgt_library.sh && tgt_control=" +
                           control + " && tgt_work=" + work.path().string() +
                           " && tgt_add_library 1 " + Env("VINTREL_TGT_LIBRARY") + " >/dev/null'";
  ASSERT_EQ(std::system(back.c_str()), 0);
  scsi::jbTestUnitReady(0, 1, aspi, text);  // the new session's unit attention
  text.clear();
  EXPECT_TRUE(scsi::jbTestUnitReady(0, 1, aspi, text)) << text;
  scsi::Bytes drives;
  EXPECT_TRUE(scsi::jbReadElementStatus(0, 1, aspi, text, drives, scsi::kElementTypeDataTransfer))
      << text;
}

}  // namespace
}  // namespace vintrel
