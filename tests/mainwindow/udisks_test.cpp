// The mounter against a stand-in for the disk service on a private bus: the workflows' check
// before a disk leaves its drive, over D-Bus, with the mount table the service edits; and the
// read-only mount of a disk whose files are indexed by a user who may not mount.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <thread>

#include "catalog/index.h"
#include "mainwindow/udisks_mounter.h"
#include "operations/fixture.h"
#include "support/fake_volumes.h"
#include "support/without_mount_right.h"

namespace vintrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A message bus of its own for the test, ended with it.
class PrivateBus {
 public:
  // If the daemon does not start, or prints nothing within ten seconds, address_ stays empty; the
  // tests assert on that before they connect.
  PrivateBus() {
    daemon_.setProgram("dbus-daemon");
    // With --nofork the daemon stays the direct child, so terminate() reaches it. The address goes
    // to standard output, where the constructor reads it as one line.
    daemon_.setArguments({"--session", "--nofork", "--print-address=1",
                          "--address=unix:tmpdir=" + QString::fromStdString(dir_.path().string())});
    daemon_.start();
    if (daemon_.waitForStarted(10'000) && daemon_.waitForReadyRead(10'000))
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(5'000);
  }
  const QString& address() const { return address_; }

 private:
  // Declared before daemon_ and so destroyed after it: the socket's folder outlives the process
  // that uses it.
  TempDir dir_;
  QProcess daemon_;
  QString address_;
};

class UDisksTest : public WorkflowTest {
 protected:
  // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, hence the
  // statics. The instance is shared by the tests of the process and is not deleted.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "udisks_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  // The disk is 8:32 and its one partition sdc1 is 8:33, the numbers the tests put in the mount
  // table. Drive 1 holds the disk of cell 3.
  UDisksTest() {
    tree.AddDisk("sdc", 8, 32, 1);
    ctx.volumes = &access;
    Mount(1, 3);
  }
  // The service stops while its bus still runs. Dropping the named connection matters for the next
  // test: connectToBus hands back an existing connection of that name, which would lead to this
  // test's ended bus.
  ~UDisksTest() override {
    service_.terminate();
    service_.waitForFinished(5'000);
    QDBusConnection::disconnectFromBus("udisks-client");
  }

  std::string Node(const std::string& name) const { return tree.root() + "/dev/" + name; }

  // Starts the service with its script; the mounter talks to it.
  void Serve(const QStringList& script = {}) {
    ASSERT_FALSE(bus.address().isEmpty()) << "no private bus";
    service_.setProgram(VINTREL_UDISKS_MOCK);
    // The service gets the same mount table that `access` reads through tree.System(), so an
    // unmount it carries out shows in access.Of(1).Mounted(). The script's entries follow the
    // three fixed arguments.
    service_.setArguments(QStringList{bus.address(),
                                      QString::fromStdString(tree.System().mountinfo),
                                      QString::fromStdString(log_)} +
                          script);
    service_.setProcessChannelMode(QProcess::ForwardedChannels);
    service_.start();
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "udisks-client");
    QElapsedTimer waited;
    waited.start();
    // A started process owns its bus name only some time later, so the name is polled every 20 ms
    // for up to ten seconds before the mounter is made.
    while (!connection.interface()->isServiceRegistered("org.freedesktop.UDisks2") &&
           waited.elapsed() < 10'000)
      QThread::msleep(20);
    ASSERT_TRUE(connection.interface()->isServiceRegistered("org.freedesktop.UDisks2"));
    mounter = std::make_unique<mainwindow::UDisksMounter>(connection);
    access.SetMounter(mounter.get());
  }
  QString Q(const std::string& text) { return QString::fromStdString(text); }
  // One entry for each non-empty line, in the order written. A log that cannot be opened gives an
  // empty list, the same as a service that was asked nothing.
  std::vector<std::string> ServiceLog() const {
    std::vector<std::string> lines;
    QFile file(QString::fromStdString(log_));
    if (file.open(QIODevice::ReadOnly))
      for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    return lines;
  }

  // Destruction runs backwards through these members: `access` goes before the mounter it points
  // to, and the bus goes last.
  PrivateBus bus;
  FakeVolumeTree tree;
  std::unique_ptr<mainwindow::UDisksMounter> mounter;
  // Only drive 1 has a device; other drives get an empty path. There is no mounter until Serve or
  // the test sets one.
  volumes::VolumeAccess access{[this](int drive) { return drive == 1 ? Node("sdc") : ""; },
                               tree.System(), nullptr};

 private:
  // Built from tree.root(), so it has to stay declared after `tree`.
  std::string log_ = tree.root() + "/service.log";
  QProcess service_;
};

// The partition is mounted while the drive's device is the whole disk, so the workflow has to get
// from sdc to sdc1. The move comes after the unmount and goes to element 6, which is cell 3 plus
// 3.
TEST_F(UDisksTest, AnUnmountedDiskGoesHome) {
  Serve();
  tree.Mount("8:33", Node("sdc1"), "/media/op/ARCHIVE-05");
  model.PopupDrive = 1;
  operations::SendDiskHome(ctx);
  EXPECT_THAT(ServiceLog(), ElementsAre("resolve " + Node("sdc1"), "unmount " + Node("sdc1")));
  EXPECT_THAT(aspi.CommandLog(), ElementsAre(Move(1, 6)));
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].style, 49);
  EXPECT_FALSE(access.Of(1).Mounted());
}

// The script makes the service refuse sdc1 with a given text. That text has to arrive unchanged
// under the box's first line, and no move may be sent.
TEST_F(UDisksTest, ARefusedUnmountKeepsTheDiskAndNamesTheReason) {
  Serve({Q("refuse=" + Node("sdc1") + "=Error unmounting " + Node("sdc1") + ": target is busy")});
  tree.Mount("8:33", Node("sdc1"), "/media/op/ARCHIVE-05");
  operations::ToolbarButtonClick(ctx, "eject1");
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[1].text,
            "The disk in drive 1 could not be unmounted.\r\nError "
            "unmounting " +
                Node("sdc1") + ": target is busy");
  EXPECT_EQ(screen.boxes[1].style, 48);
  EXPECT_TRUE(access.Of(1).Mounted());
}

// The question comes before any call to the service: after Cancel not even a "resolve" is logged.
TEST_F(UDisksTest, CancelAsksTheServiceNothing) {
  Serve();
  tree.Mount("8:33", Node("sdc1"), "/media/op/ARCHIVE-05");
  screen.answers = {kAnswerCancel};
  model.PopupDrive = 1;
  operations::SendDiskHome(ctx);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  EXPECT_THAT(ServiceLog(), IsEmpty());
  EXPECT_TRUE(access.Of(1).Mounted());
}

// The script leaves the whole disk without a file system, so the mounter resolves sdc, goes on to
// sdc1 and mounts that. The volume text still names the whole disk.
TEST_F(UDisksTest, MountFindsTheFileSystemOnThePartition) {
  Serve({Q("nofs=" + Node("sdc"))});
  operations::ToggleMount(ctx, 1);
  EXPECT_THAT(screen.boxes, IsEmpty());
  EXPECT_THAT(ServiceLog(), ElementsAre("resolve " + Node("sdc"), "resolve " + Node("sdc1"),
                                        "mount " + Node("sdc1")));
  EXPECT_EQ(model.volumes[1].text, Node("sdc") + ", mounted at /media/op/sdc1");
}

// The walk runs off the window's thread, as the workflows run it: the service is asked for a
// read-only mount, the folder it names is walked, and the mount is given back.
TEST_F(UDisksTest, AnIndexedDiskIsMountedReadOnlyForItsWalkAndUnmountedAfter) {
  const std::string content = tree.root() + "/content";
  std::filesystem::create_directories(content + "/projects");
  std::ofstream(content + "/projects/report.txt") << "report";
  Serve({Q("point=" + content)});
  std::string problem, error;
  const auto catalogue = catalog::OpenCatalog(":memory:", problem);
  ASSERT_TRUE(catalogue) << problem;
  const auto library = catalogue->Library({"QUORVEN", "K471-B2", "", "emulated"}, error);
  catalog::DiskFacts facts;
  facts.key = "disk-1";
  catalog::Before before;
  ASSERT_TRUE(catalogue->RecordDisk(*library, 5, facts, catalog::How::kProbe, 1, before, error));

  catalog::Indexed indexed;
  std::thread walker([&] {
    const WithoutMountRight user;
    indexed = catalog::IndexDisk(*catalogue, "disk-1", Node("sdc1"), "ext4",
                                 {tree.System(), mounter.get()});
  });
  // The main thread blocks here and runs no event loop, so the mounter's calls must get their
  // replies without it.
  walker.join();
  // The three entries are the root, the folder and the file.
  EXPECT_EQ(catalog::IndexedText(indexed), "3 entries indexed");
  EXPECT_TRUE(catalogue->Lookup("disk-1", "/projects/report.txt", error));
  EXPECT_THAT(ServiceLog(), ElementsAre("resolve " + Node("sdc1"), "mount " + Node("sdc1") + " ro",
                                        "resolve " + Node("sdc1"), "unmount " + Node("sdc1")));
  EXPECT_FALSE(access.Of(1).Mounted());
}

// The bus runs but nobody owns the service's name. Only the start of the box is compared, as the
// reason after it is not the workflow's own text.
TEST_F(UDisksTest, NoServiceOnTheBusIsAReasonToKeepTheDisk) {
  ASSERT_FALSE(bus.address().isEmpty());
  QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "udisks-client");
  mounter = std::make_unique<mainwindow::UDisksMounter>(connection);
  access.SetMounter(mounter.get());
  tree.Mount("8:32", Node("sdc"), "/media/op/X");
  model.PopupDrive = 1;
  operations::SendDiskHome(ctx);
  EXPECT_THAT(aspi.CommandLog(), IsEmpty());
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_THAT(screen.boxes[1].text,
              ::testing::StartsWith("The disk in drive 1 could not be unmounted.\r\n"));
}

}  // namespace
}  // namespace vintrel::testing
