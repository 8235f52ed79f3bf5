// The main window through its real widgets on the emulated library: start-up against the trace,
// what the operator sees, and the events that reach the rules and the workflows.
#include "mainwindow/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/identity.h"
#include "emulator/library.h"
#include "forms/geometry.h"
#include "hwinfo/status_dialog.h"
#include "mainwindow/qt_screen.h"
#include "mainwindow/wait_window.h"
#include "scsi/trace.h"
#include "support/fake_volumes.h"
#include "support/screen_script.h"
#include "support/short_report.h"
#include "support/temp_dir.h"

namespace vintrel::mainwindow {
namespace {

// The name a screen reader hears: the one given, or what the widget shows.
QString HeardName(QWidget* widget) {
  // Qt may have no accessible interface for a widget; the empty name returned then makes the
  // callers' checks fail instead of crashing.
  const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible ? accessible->text(QAccessible::Name) : QString();
}

using forms::TwipsRect;

void EnsureApplication() {
  // QApplication refers to argc and argv throughout its life, hence the static storage.
  static int argc = 1;
  static char name[] = "mainwindow_gui_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// A profile that does not parse fails the test with the parser's message and yields a default
// profile, so the caller has something valid to build a bus from and the test runs on to its other
// checks.
emulator::Profile ProfileOf(const std::string& text) {
  std::string error;
  auto profile = emulator::ParseProfile(text, "test.profile", error);
  EXPECT_TRUE(profile) << error;
  return profile ? *profile : emulator::Profile{};
}

// A main window on an emulated library, every command traced to a file.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ResetLibraryIdentity();
  }
  // The window goes first, while the members its callbacks write to still exist; drags, popups and
  // dialogs are declared after it and would otherwise be destroyed before it. The identity is
  // shared by the whole program, so it is reset for the next test.
  void TearDown() override {
    window.reset();
    ResetLibraryIdentity();
  }

  // Builds the bus and the window but does not start it, so a test can look at the state before
  // Load or put in volume access first. An empty profile text gives the library its defaults.
  void Open(const std::string& profile = "") {
    bus = std::make_shared<emulator::EmulatedBus>(ProfileOf(profile));
    tracePath = (dir.path() + "/trace.txt").toStdString();
    std::string error;
    auto stream = scsi::TracePassThrough::OpenStream(tracePath, error);
    ASSERT_TRUE(stream) << error;
    auto base = emulator::MakeEmulatorFactory(bus);
    // Each pass-through the window asks for is wrapped twice: ShortReport around the emulator's,
    // and the trace around that. They share one stream, so commands to different targets land in
    // one file in the order they were sent. The count is held by shared pointer, so a test can
    // change it after the window exists.
    window = std::make_unique<frm1>(
        [base, stream, reported = reportedCells]() -> std::unique_ptr<scsi::PassThrough> {
          return std::make_unique<scsi::TracePassThrough>(
              stream, std::make_unique<testing::ShortReport>(base(), reported));
        });
    // A drag, a menu or a dialog would run its own event loop and wait for an operator. These
    // hooks record what was about to be shown and return at once, as if it had been dismissed.
    window->runDrag = [this](QDrag& drag) {
      drags.push_back(drag.mimeData()->formats().join(",").toStdString());
      dragPixmapSize = drag.pixmap().size();
    };
    window->runPopup = [this](QMenu& menu, const QPoint&) { popups.push_back(&menu); };
    window->runDialog = [this](QDialog& dialog) { dialogs.push_back(dialog.objectName()); };
  }

  // The usual way in: a loaded and visible window. Tests that need something set before Load call
  // Open and do the rest themselves.
  void Start(const std::string& profile = "") {
    Open(profile);
    ASSERT_EQ(window->Load(), LoadResult::kReady);
    window->show();
  }

  // The file is read anew at each call. Tests note the size before an action and look at the lines
  // from that index on to see what the action sent.
  std::vector<std::string> Trace() const {
    std::ifstream in(tracePath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The type takes part in the search as well as the name: "import" is both an action and a
  // toolbar button, and the template argument decides which is returned. A missing child fails the
  // test by name, but null is still returned.
  template <typename T = QWidget>
  T* Find(const char* name) const {
    T* found = window->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  QAction* Action(const char* name) const { return Find<QAction>(name); }
  CellListView* List() const { return Find<CellListView>("List1"); }
  DrivePicture* Picture(int n) const {
    return Find<DrivePicture>(QString("picDrive(%1)").arg(n).toLatin1().constData());
  }

  // A mouse event on the list's viewport over row `row`.
  void ListMouse(QEvent::Type type, int row, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QListWidget* list = List();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
  // Takes a point instead of a row, for positions outside the list such as one above its top edge.
  void ListMouseAt(QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
    QListWidget* list = List();
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
  // The row the list shows as selected, or -1.
  int ShownRow() const {
    // Reads the selection and not the current row, because the two can differ: clearing the
    // selection need not clear the current row.
    const QList<QListWidgetItem*> selected = List()->selectedItems();
    return selected.isEmpty() ? -1 : List()->row(selected.first());
  }
  void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &press);
  }
  void ClickRow(int row) {
    ListMouse(QEvent::MouseButtonPress, row, Qt::LeftButton, Qt::LeftButton);
    ListMouse(QEvent::MouseButtonRelease, row, Qt::LeftButton, Qt::NoButton);
  }
  // Sends the press alone, which is what opens the pop-up. The position is well inside the panel's
  // 119 by 32 pixels.
  void PressPicture(int n, Qt::MouseButton button) {
    const QPoint at(10, 10);
    QMouseEvent event(QEvent::MouseButtonPress, at, Picture(n)->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(Picture(n), &event);
  }
  // Drag events of the list's own type (or another) over drive panel n.
  void DragOver(int n, QEvent::Type type, const char* format = kDragMimeType) {
    // The data has a format but no content. Acceptance therefore rests on the format, and a drop
    // has to take its disk from the list's selection. The object lives on the stack, which is
    // enough because sendEvent returns after the event is handled.
    QMimeData data;
    data.setData(format, QByteArray());
    const QPoint at(20, 10);
    if (type == QEvent::DragEnter) {
      QDragEnterEvent e(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Picture(n), &e);
      lastAccepted = e.isAccepted();
    } else if (type == QEvent::DragMove) {
      QDragMoveEvent e(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Picture(n), &e);
      lastAccepted = e.isAccepted();
    } else if (type == QEvent::Drop) {
      QDropEvent e(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Picture(n), &e);
      lastAccepted = e.isAccepted();
    } else {
      // A leave event carries neither position nor data, and lastAccepted keeps the value of the
      // event before it.
      QDragLeaveEvent e;
      QApplication::sendEvent(Picture(n), &e);
    }
  }

  // Collects the enabled state under each action's name, so one comparison covers the whole set
  // and a failure prints which entries differ.
  std::map<std::string, bool> Enabled() const {
    std::map<std::string, bool> out;
    for (const char* key : {"import", "export", "eject1", "eject2", "clean1", "clean2", "info"})
      out[key] = Action(key)->isEnabled();
    out["mnuExport"] = Action("mnuExport")->isEnabled();
    out["mnuImport"] = Action("mnuImport")->isEnabled();
    return out;
  }

  // Declared before the window and so destroyed after it: boxes shown while the window goes down
  // still find their script.
  testing::ScreenScript screen;
  // How many cells the library's storage report holds.
  std::shared_ptr<int> reportedCells = std::make_shared<int>(inventory::kCellCount);
  QTemporaryDir dir;
  std::string tracePath;
  std::shared_ptr<emulator::EmulatedBus> bus;
  std::unique_ptr<frm1> window;
  std::vector<std::string> drags;
  QSize dragPixmapSize;
  std::vector<QMenu*> popups;
  std::vector<QString> dialogs;
  bool lastAccepted = false;
};

// Compares the whole trace, so an extra, missing or reordered command fails. A line reads target,
// command bytes, then the reply after the arrow.
TEST_F(MainWindowTest, StartUpSendsTheCommandsInOrderAndShowsTheLibrary) {
  Start();
  const std::string tur = " 00 00 00 00 00 00 => ";
  const std::string attention =
      "check 70 00 06 00 00 00 00 0A 00 00 00 00 29 00 00 00 00 00";  // after power-on
  // The drives are empty: not ready, yet they answer INQUIRY.
  const std::string noDisk = "check 70 00 02 00 00 00 00 0A 00 00 00 00 3A 00 00 00 00 00";
  std::vector<std::string> expected;
  // One probe is three TEST UNIT READY commands. At first contact the first gets the attention
  // reply and the other two the target's normal one: "ok", or no disk for the empty drives at 0:3
  // and 0:4. Later probes get the normal reply three times.
  auto probes = [&](const std::string& t, bool first) {
    const std::string ready = t == "0:3" || t == "0:4" ? noDisk : "ok";
    expected.push_back(t + tur + (first ? attention : ready));
    expected.push_back(t + tur + ready);
    expected.push_back(t + tur + ready);
  };
  for (const char* id : {"0:0", "0:1", "0:2", "0:3", "0:4", "0:5"}) {
    const std::string t = id;
    // Nothing answers at these two addresses: three attempts time out and no INQUIRY follows. The
    // four other targets are probed and then asked who they are.
    if (t == "0:1" || t == "0:2") {
      for (int i = 0; i < 3; ++i) expected.push_back(t + tur + "timeout");
      continue;
    }
    probes(t, true);
    expected.push_back(t + " 12 00 00 00 3F 00 => ok");
  }
  expected.push_back("0:5 12 01 00 00 FF 00 => ok");  // the pages list names the serial number
  expected.push_back("0:5 12 01 80 00 FF 00 => ok");
  // The inventory's start, three element status reads and the removal lock, each sent to the
  // library after a probe of its own. The attention condition was used up during the scan, hence
  // `false`.
  for (const char* command : {"07 00 00 00 00 00", "B8 02 00 03 00 00 00 00 00 FF 00 00",
                              "B8 04 00 01 00 00 00 00 00 FF 00 00",
                              "B8 01 00 00 00 00 00 00 00 FF 00 00", "1E 00 00 00 01 00"}) {
    probes("0:5", false);
    expected.push_back(std::string("0:5 ") + command + " => ok");
  }
  EXPECT_EQ(Trace(), expected);

  EXPECT_EQ(window->windowTitle(), "Quorven Vintrel for K471-B2");
  EXPECT_EQ(window->waitWindow(), nullptr);
  EXPECT_TRUE(screen.boxes.empty());
  // Row 0 is the cleaning cartridge, rows 1 to 34 are the disk cells and row 35 is the
  // import/export slot, so a row number is also the cell number. The default library has disks up
  // to cell 20.
  ASSERT_EQ(List()->count(), 36);
  EXPECT_EQ(List()->item(0)->text(), " CLN : Cleaning Cartridge");
  EXPECT_EQ(List()->item(20)->text(), "0020 : MO Disk");
  EXPECT_EQ(List()->item(21)->text(), "0021 : Empty");
  EXPECT_EQ(List()->item(35)->text(), "IMPX : Empty");
  // The item's data lies three above its row: 20 gives 23. The same offset puts the disk of cell 5
  // at element 8 in the drop test.
  EXPECT_EQ(List()->item(20)->data(Qt::UserRole).toInt(), 23);
  EXPECT_EQ(List()->currentRow(), 1);
  EXPECT_TRUE(List()->item(1)->isSelected());

  // Row 1 is selected and holds a disk, so it can be exported but not imported into. With both
  // drives empty there is nothing to eject, and both can be cleaned.
  const std::map<std::string, bool> afterStartUp = {
      {"import", false}, {"export", true},    {"eject1", false},
      {"eject2", false}, {"clean1", true},    {"clean2", true},
      {"info", true},    {"mnuExport", true}, {"mnuImport", false}};
  EXPECT_EQ(Enabled(), afterStartUp);
  for (int n : {1, 2}) {
    EXPECT_TRUE(Picture(n)->isVisible());
    // The panel is 1785 by 480 twips; at 15 twips a pixel that makes 119 by 32.
    EXPECT_EQ(Picture(n)->pixmap().size(), QSize(119, 32));
    EXPECT_EQ(Picture(n)->accessibleName(), QString("Drive %1: empty").arg(n));
    EXPECT_EQ(Find<QLabel>(QString("Label1(%1)").arg(n).toLatin1())->text(), "EMPTY");
  }
}

// With one drive the second panel's controls still exist but are hidden, so code that addresses
// drive 2 finds its widgets. The label is blanked to a single space.
TEST_F(MainWindowTest, OneDriveLibraryHidesTheSecondPanelAndItsCommands) {
  Start("drives = 1");
  EXPECT_EQ(window->windowTitle(), "Quorven Vintrel for K471-B1");
  EXPECT_FALSE(Find("Frame1(2)")->isVisible());
  EXPECT_TRUE(Find("Frame1(1)")->isVisible());
  EXPECT_EQ(Find<QLabel>("Label1(2)")->text(), " ");
  auto* toolbar = Find<QToolBar>("Toolbar1");
  for (const char* name : {"eject2", "clean2", "mnuLoad(2)", "mnuDriveHome(2)", "mnuDriveLine(2)"})
    EXPECT_FALSE(Action(name)->isVisible()) << name;
  // The toolbar makes a button widget for each action, so the button is checked as well as the
  // action behind it.
  EXPECT_FALSE(toolbar->widgetForAction(Action("eject2"))->isVisible());
  EXPECT_FALSE(toolbar->widgetForAction(Action("clean2"))->isVisible());
  EXPECT_TRUE(toolbar->widgetForAction(Action("clean1"))->isVisible());
  EXPECT_TRUE(Action("mnuLoad(1)")->isVisible());
  // A new selection works out the enabled states again; this checks that doing so neither shows
  // nor enables the missing drive's commands.
  ClickRow(5);
  EXPECT_FALSE(Action("mnuLoad(2)")->isEnabled());
  EXPECT_TRUE(Action("mnuLoad(1)")->isEnabled());
  EXPECT_FALSE(Action("eject2")->isVisible()) << "a selection change does not bring them back";
}

TEST_F(MainWindowTest, SelectionByTheOperatorRunsTheRules) {
  Start();
  // The rules depend on the selected row: an empty cell can receive a disk but has none to give,
  // and the slot itself, tried next, is no place to import to or, being empty, to export from.
  ClickRow(25);  // an empty disk cell
  EXPECT_EQ(List()->currentRow(), 25);
  EXPECT_EQ(window->model().List1.ListIndex(), 25);
  EXPECT_FALSE(Action("export")->isEnabled());
  EXPECT_FALSE(Action("mnuExport")->isEnabled());
  EXPECT_TRUE(Action("import")->isEnabled());
  EXPECT_TRUE(Action("mnuImport")->isEnabled());

  ClickRow(35);  // the empty import/export slot
  EXPECT_FALSE(Action("import")->isEnabled());
  EXPECT_FALSE(Action("export")->isEnabled());

  // A control-click cannot take the selection away.
  QListWidget* list = List();
  // Built by hand because ListMouse sends no modifier keys.
  const QPoint at = list->visualItemRect(list->item(35)).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(list->viewport(), &press);
  EXPECT_TRUE(list->item(35)->isSelected());
  EXPECT_EQ(window->model().List1.ListIndex(), 35);
}

TEST_F(MainWindowTest, ADragStartsOnlyFromAFullRowWithTheLeftButton) {
  Start();
  // One press and one move at the same point are enough: the drag does not wait for the pointer to
  // travel a minimum distance.
  ListMouse(QEvent::MouseButtonPress, 5, Qt::LeftButton, Qt::LeftButton);
  ListMouse(QEvent::MouseMove, 5, Qt::NoButton, Qt::LeftButton);
  ASSERT_EQ(drags, (std::vector<std::string>{kDragMimeType}));
  EXPECT_EQ(dragPixmapSize, QSize(32, 32));
  ListMouse(QEvent::MouseButtonRelease, 5, Qt::LeftButton, Qt::NoButton);

  struct Case {
    const char* name;
    int row;
    Qt::MouseButtons buttons;
  };
  // Each case selects its row and moves over it with the given buttons. The count stays at the 1
  // left by the drag above; a drag started by any case would make it 2.
  for (const Case& c :
       {Case{"right button", 5, Qt::RightButton},
        Case{"both buttons", 5, Qt::LeftButton | Qt::RightButton},
        Case{"no button", 5, Qt::NoButton}, Case{"cleaning cartridge", 0, Qt::LeftButton},
        Case{"empty cell", 25, Qt::LeftButton}}) {
    window->model().List1.SetListIndex(c.row);
    ListMouse(QEvent::MouseMove, c.row, Qt::NoButton, c.buttons);
    EXPECT_EQ(drags.size(), 1u) << c.name;
  }
}

// A foreign format is refused without a border. For the list's own, the border is set in the model
// and the widget follows, so both are checked at entering and leaving.
TEST_F(MainWindowTest, DrivePanelsTakeOnlyTheListsDragAndShowTheBorder) {
  Start();
  DragOver(1, QEvent::DragEnter, "text/plain");
  EXPECT_FALSE(lastAccepted);
  EXPECT_EQ(Picture(1)->frameShape(), QFrame::NoFrame);

  DragOver(1, QEvent::DragEnter);
  EXPECT_TRUE(lastAccepted);
  EXPECT_EQ(window->model().Drive(1).borderStyle, 1);
  EXPECT_EQ(Picture(1)->frameShape(), QFrame::Box);
  DragOver(1, QEvent::DragMove);
  EXPECT_EQ(Picture(1)->frameShape(), QFrame::Box);
  DragOver(1, QEvent::DragLeave);
  EXPECT_EQ(window->model().Drive(1).borderStyle, 0);
  EXPECT_EQ(Picture(1)->frameShape(), QFrame::NoFrame);
  // The border does not move the picture.
  EXPECT_EQ(Picture(1)->geometry(),
            TwipsRect(210, 315, 1785, 480, window.get()).adjusted(-1, -1, 1, 1));
}

TEST_F(MainWindowTest, DropLoadsTheDiskAndThePopUpSendsItHome) {
  Start();
  // The drop loads the selected row, since the dragged data is empty; the selection has to be made
  // before the events are sent.
  window->model().List1.SetListIndex(5);
  DragOver(1, QEvent::DragEnter);
  DragOver(1, QEvent::Drop);
  EXPECT_TRUE(lastAccepted);
  // Element 1 is drive 1, so this checks the disk itself and not merely what the window says of
  // it.
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(5));
  EXPECT_EQ(Picture(1)->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(Picture(1)->accessibleName().toStdString(), "Drive 1: loaded, disk from cell 0005");
  EXPECT_EQ(Find<QLabel>("Label1(1)")->text(), "CELL : 0005");
  EXPECT_EQ(List()->item(5)->text(), "DRV1 : MO Disk");
  EXPECT_TRUE(Action("eject1")->isEnabled());
  EXPECT_FALSE(Action("clean1")->isEnabled());

  // Left press and a press on the empty panel offer nothing.
  PressPicture(1, Qt::LeftButton);
  PressPicture(2, Qt::RightButton);
  EXPECT_TRUE(popups.empty());

  // The flag is switched off on purpose, so that the later check shows the pop-up working out the
  // item's state again when it opens.
  window->model().commands.mnuSendHome = false;
  PressPicture(1, Qt::RightButton);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0]->objectName(), "mnuSend");
  EXPECT_EQ(window->model().PopupDrive, 1);
  EXPECT_TRUE(Action("mnuSendHome")->isEnabled());
  // Sending home acts on PopupDrive, which the right click has just set to 1. The disk returns to
  // element 8, which is cell 5.
  Action("mnuSendHome")->trigger();
  EXPECT_EQ(bus->CartridgeAt(1), "");
  EXPECT_EQ(bus->CartridgeAt(8), emulator::DiskId(5));
  EXPECT_EQ(List()->item(5)->text(), "0005 : MO Disk");
  EXPECT_EQ(Find<QLabel>("Label1(1)")->text(), "EMPTY");
  EXPECT_EQ(Picture(1)->accessibleName(), "Drive 1: empty");
}

TEST_F(MainWindowTest, ToolbarHasItsElevenEntriesWithBothTexts) {
  Start();
  auto* toolbar = Find<QToolBar>("Toolbar1");
  const QList<QAction*> actions = toolbar->actions();
  QStringList shape;
  // Separators become "-", so one string checks the order and the grouping: seven buttons and four
  // separators make the eleven entries.
  for (QAction* a : actions) shape << (a->isSeparator() ? "-" : a->objectName());
  EXPECT_EQ(shape.join(" "), "- import export - eject1 eject2 - clean1 clean2 - info");

  struct Texts {
    const char* key;
    const char* tip;
    const char* text;
  };
  // The long text serves as tool tip and status tip, the short one as the button's caption and
  // spoken name. The key is both the object name and the accessible description.
  for (const Texts& t : {Texts{"import", "Import disk to library", "Import disk"},
                         Texts{"export", "Export disk from library", "Export disk"},
                         Texts{"eject1", "Eject disk from drive 1", "Eject drive 1"},
                         Texts{"eject2", "Eject disk from drive 2", "Eject drive 2"},
                         Texts{"clean1", "Clean Drive 1 optics", "Clean Drive 1"},
                         Texts{"clean2", "Clean Drive 2 optics", "Clean Drive 2"},
                         Texts{"info", "Library information", "Library information"}}) {
    QAction* a = Action(t.key);
    EXPECT_EQ(a->toolTip(), t.tip);
    EXPECT_EQ(a->statusTip(), t.tip);
    EXPECT_EQ(a->iconText(), t.text);  // the button's own text
    EXPECT_EQ(a->icon().pixmap(16, 16).size(), QSize(16, 16));
    auto* button = Find<QToolButton>(t.key);
    EXPECT_EQ(HeardName(button), t.text);
    EXPECT_EQ(button->accessibleDescription(), t.key);
  }
  EXPECT_FALSE(toolbar->isMovable());
  EXPECT_FALSE(toolbar->isFloatable());

  Action("info")->trigger();
  EXPECT_EQ(dialogs, (std::vector<QString>{"fStatus"}));
}

// Follows one disk through mounted, unmounted, mounted again from elsewhere and sent home,
// checking that tool tip, description and menu captions change together.
TEST_F(MainWindowTest, ALoadedPanelNamesItsVolumeAndOffersUnmountAndMount) {
  testing::FakeVolumeTree tree;
  // The disk is device 8:32 and its first partition 8:33. The partition is what gets mounted,
  // while the panel names the disk.
  tree.AddDisk("sdc", 8, 32, 1);
  const std::string node = tree.root() + "/dev/sdc";
  tree.Mount("8:33", node + "1", "/media/op/ARCHIVE-05");
  testing::ScriptedMounter mounter(tree);
  // Cell 5 is left out of the disks because its disk is in drive 1. Open is used instead of Start,
  // since the volume access must be in place when Load first reads the drives.
  Open("disks = 1-4, 6-20\ndrive1.disk = 5\n");
  // An empty path means that no block device is known for the drive. Drive 2 gets one here, and
  // its mount item stays hidden.
  window->SetVolumeAccess(volumes::VolumeAccess(
      [node](int drive) { return drive == 1 ? node : std::string(); }, tree.System(), &mounter));
  ASSERT_EQ(window->Load(), LoadResult::kReady);
  window->show();

  const QString mounted = QString::fromStdString(node + ", mounted at /media/op/ARCHIVE-05");
  EXPECT_EQ(Picture(1)->toolTip(), mounted);
  EXPECT_EQ(Picture(1)->accessibleDescription(), "picDrive(1): " + mounted);
  EXPECT_EQ(Picture(2)->toolTip(), "");
  EXPECT_EQ(Picture(2)->accessibleDescription(), "picDrive(2)");
  EXPECT_TRUE(Action("mnuDriveMount(1)")->isVisible());
  EXPECT_EQ(Action("mnuDriveMount(1)")->text(), "&Unmount Drive 1 disk");
  EXPECT_EQ(Action("mnuDriveMount(1)")->statusTip(),
            "Unmount the file system of the disk in drive 1");
  EXPECT_FALSE(Action("mnuDriveMount(2)")->isVisible());

  PressPicture(1, Qt::RightButton);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_TRUE(Action("mnuMount")->isVisible());
  EXPECT_EQ(Action("mnuMount")->text(), "&Unmount");
  Action("mnuMount")->trigger();
  // The unmount names the partition, not the whole disk. Afterwards the panel keeps the device
  // path, drops the mount point, and the same action's caption turns to Mount.
  EXPECT_THAT(mounter.calls, ::testing::ElementsAre("unmount " + node + "1"));
  EXPECT_EQ(Picture(1)->toolTip(), QString::fromStdString(node));
  EXPECT_EQ(Action("mnuDriveMount(1)")->text(), "&Mount Drive 1 disk");
  EXPECT_EQ(bus->CartridgeAt(1), emulator::DiskId(5));  // unmounting moves nothing

  // Mounted again from elsewhere: the window learns of it when it is activated.
  tree.Mount("8:33", node + "1", "/mnt/x");
  // The tool tip is still the old one: a mount made outside the program is not noticed until the
  // window is activated.
  EXPECT_EQ(Picture(1)->toolTip(), QString::fromStdString(node));
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(window->isActiveWindow());
  EXPECT_EQ(Picture(1)->toolTip(), QString::fromStdString(node + ", mounted at /mnt/x"));

  // Home: the question, then the move; the panel says nothing more of a volume.
  Action("mnuDriveHome(1)")->trigger();
  EXPECT_EQ(bus->CartridgeAt(1), "");
  EXPECT_EQ(Picture(1)->toolTip(), "");
  EXPECT_EQ(Picture(1)->accessibleDescription(), "picDrive(1)");
  EXPECT_FALSE(Action("mnuDriveMount(1)")->isVisible());
}

// Works on a window that has been opened but not loaded, so the states are the initial ones and
// not results of the selection rules.
TEST_F(MainWindowTest, MenusWithCaptionsShortcutsAndInitialStates) {
  Open();
  // Before start-up: export disabled, import enabled, preferences disabled.
  EXPECT_FALSE(Action("mnuExport")->isEnabled());
  EXPECT_TRUE(Action("mnuImport")->isEnabled());
  EXPECT_FALSE(Action("mnuPrefs")->isEnabled());

  QStringList bar;
  // The Send menu belongs to the bar but is hidden there; it is the menu the drive panels show as
  // their pop-up. The marker in the string fails the test should it become visible.
  for (QAction* a : window->menuBar()->actions())
    bar << a->objectName() + (a->isVisible() ? "" : "(hidden)") + "=" + a->text();
  EXPECT_EQ(bar.join(" ").toStdString(),
            "mnuFile=&File mnuSend(hidden)=Send mnuDisk=&Disk mnuDrive=D&rive mnuOptions=&Options");

  // actions() also returns hidden entries, so the mount items appear in these strings although
  // they are not visible yet; their visibility is checked separately below.
  auto items = [&](const char* menu) {
    QStringList out;
    for (QAction* a : Find<QMenu>(menu)->actions())
      out << a->objectName() + (a->isSeparator() ? "" : "=" + a->text());
    return out.join(" | ");
  };
  EXPECT_EQ(items("mnuFile"), "mnuExit=E&xit | mnu_S1 | mnuAbout=&About");
  // The mount items show only for a disk whose block device is known.
  EXPECT_EQ(items("mnuSend"), "mnuSendHome=Send disk home | mnuMount=&Mount");
  EXPECT_EQ(items("mnuDisk"),
            "mnuExport=E&xport disk | mnuImport=&Import Disk | mnu_S3 | mnuEjectAll=Eject Tr&ay | "
            "mnuEject1=Eject &1 magazine | mnuEject2=Eject &2 magazines | "
            "mnuLoadTray=&Load Tray | mnuFindDisk=&Find Disk... | "
            "mnuReadInventory=Read I&nventory | "
            "mnuReturnSlotDisk=Return &Slot Disk | mnu_S4 | mnuReadOut=&Read Out Disks...");
  EXPECT_EQ(Action("mnuFindDisk")->shortcut(), QKeySequence("Ctrl+F"));
  EXPECT_EQ(
      items("mnuDrive").toStdString(),
      "mnuLoad(1)=&Load into Drive 1 | mnuDriveHome(1)=Send Drive 1 disk &home | "
      "mnuDriveMount(1)=&Mount Drive 1 disk | eject1=&Eject Drive 1 | clean1=&Clean Drive 1 | "
      "mnuDriveLine(2) | mnuLoad(2)=&Load into Drive 2 | "
      "mnuDriveHome(2)=Send Drive 2 disk &home | mnuDriveMount(2)=&Mount Drive 2 disk | "
      "eject2=&Eject Drive 2 | clean2=&Clean Drive 2");
  EXPECT_FALSE(Action("mnuMount")->isVisible());
  EXPECT_FALSE(Action("mnuDriveMount(1)")->isVisible());
  EXPECT_EQ(Action("mnuLoad(1)")->shortcut(), QKeySequence("Ctrl+1"));
  EXPECT_EQ(Action("mnuLoad(2)")->shortcut(), QKeySequence("Ctrl+2"));
  // Each Drive item says in the status bar what it does, as the toolbar's buttons do.
  QStringList tips;
  for (const char* name : {"mnuLoad(1)", "mnuDriveHome(1)", "mnuDriveMount(1)", "eject1", "clean1",
                           "mnuLoad(2)", "mnuDriveHome(2)", "eject2", "clean2"})
    tips << QString(name) + "=" + Action(name)->statusTip();
  EXPECT_EQ(tips.join(" | ").toStdString(),
            "mnuLoad(1)=Load the selected disk into drive 1 | "
            "mnuDriveHome(1)=Return the disk in drive 1 to its cell | "
            "mnuDriveMount(1)=Mount the file system of the disk in drive 1 | "
            "eject1=Eject disk from drive 1 | clean1=Clean Drive 1 optics | "
            "mnuLoad(2)=Load the selected disk into drive 2 | "
            "mnuDriveHome(2)=Return the disk in drive 2 to its cell | "
            "eject2=Eject disk from drive 2 | clean2=Clean Drive 2 optics");
  EXPECT_EQ(items("mnuOptions"),
            "mnuDevInfo=Device Information | mnuReport=Save Diagnostic &Report... | "
            "mnuIndexContents=Index Disk &Contents | zMnuLine9 | mnuPrefs=Preferences");
  EXPECT_TRUE(Action("mnuIndexContents")->isCheckable());
  EXPECT_EQ(Action("mnuExit")->shortcut(), QKeySequence("Ctrl+X"));
  EXPECT_EQ(Action("mnuAbout")->shortcut(), QKeySequence("Ctrl+A"));
  EXPECT_EQ(Action("mnuReadInventory")->shortcut(), QKeySequence("F5"));
  EXPECT_FALSE(Action("mnuReturnSlotDisk")->isEnabled());  // the slot is empty

  // Device Information opens the same dialog as the toolbar's info button, and already works
  // before start-up.
  Action("mnuDevInfo")->trigger();
  EXPECT_EQ(dialogs, (std::vector<QString>{"fStatus"}));
}

// The Options menu's report goes to the file the operator names; a file that cannot be written
// is named in a box.
TEST_F(MainWindowTest, DiagnosticReportToAFile) {
  Start();
  vintrel::testing::TempDir dir;
  QString path = QString::fromStdString(dir / "report.txt");
  // The path is captured by reference, so assigning to it later changes the operator's next answer
  // without installing a new hook.
  window->askReportPath = [&] { return path; };
  Action("mnuReport")->trigger();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string report = file.readAll().toStdString();
  // One line from the scan and one from the library are enough to show that the report holds real
  // answers and not just headings.
  EXPECT_THAT(report, ::testing::HasSubstr("[INQUIRY of every target]\n"));
  EXPECT_THAT(report, ::testing::HasSubstr("At 0:5: QUORVEN K471-B2, 2 drives\n"));
  EXPECT_TRUE(screen.boxes.empty());
  EXPECT_EQ(window->statusBar()->currentMessage(), "Diagnostic report saved to " + path);

  // The folder does not exist, so the file cannot be created; the failure is told in a box that
  // starts with the path.
  path = QString::fromStdString(dir / "no-folder/report.txt");
  Action("mnuReport")->trigger();
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_THAT(screen.boxes[0].text,
              ::testing::StartsWith("The report could not be written to " + dir / "no-folder"));

  // Neither a file the program keeps nor a FIFO, which would hold the window for ever.
  const std::string state = dir.Write("state.json", "{}");
  const std::string fifo = dir / "fifo";
  ::mkfifo(fifo.c_str(), 0600);
  library::Options options;
  options.simulate = true;
  // The window can refuse the state file because the options tell it which one that is.
  options.statePath = state;
  window->SetLibraryOptions(options);
  // Each target is paired with the reason its box must end with. The boxes are cleared in every
  // round, so the count of 1 belongs to that target alone.
  for (const auto& [target, why] : std::vector<std::pair<std::string, std::string>>{
           {state, "The report file is the state file."}, {fifo, "It is not a regular file."}}) {
    screen.boxes.clear();
    path = QString::fromStdString(target);
    Action("mnuReport")->trigger();
    ASSERT_EQ(screen.boxes.size(), 1u) << target;
    EXPECT_THAT(screen.boxes[0].text, ::testing::EndsWith(why));
  }
  // The unchanged content shows that the refusal came before the file was opened for writing,
  // which would have emptied it.
  std::ifstream kept(state);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{}");
}

// Disks left in the drives show at start-up; a tray left out after a failed reload is loaded
// again from the Disk menu.
TEST_F(MainWindowTest, LoadedDrivesShowAtStartUpAndLoadTrayTakesTheTrayIn) {
  // Drive 1 starts with a disk of no known home, drive 2 with that of cell 19, which the list of
  // disks leaves out. The fault hits the first 06 command, the tray's reload, and no later one, so
  // Load Tray can succeed.
  Start(
      "drive1.disk = unknown\ndrive2.disk = 19\ndisks = 1-18\n"
      "fault = 06 target 5 occurrence 1 timeout\n");
  EXPECT_EQ(Find<QLabel>("Label1(1)")->text(), "CELL : ????");
  EXPECT_EQ(Picture(1)->accessibleName().toStdString(), "Drive 1: loaded, disk of no known cell");
  EXPECT_EQ(Find<QLabel>("Label1(2)")->text(), "CELL : 0019");
  EXPECT_EQ(List()->item(19)->text(), "DRV2 : MO Disk");
  EXPECT_TRUE(Action("eject1")->isEnabled());

  screen.answers = {kAnswerOk};
  Action("mnuEjectAll")->trigger();  // its reload times out: the tray stays out
  EXPECT_NE(bus->tray(), emulator::TrayState::In);
  // With the tray out its cells cannot be reached, so their rows lose their contents even though
  // the disks have not moved within it.
  EXPECT_EQ(List()->item(5)->text(), "0005 : Not available");
  // The status bar says so for good, and what needs the tray waits for Load Tray.
  auto* trayOut = window->statusBar()->findChild<QLabel*>("lblTrayOut");
  ASSERT_TRUE(trayOut);
  EXPECT_TRUE(trayOut->isVisible());
  EXPECT_EQ(trayOut->text(), "Tray out");
  // Drive 2's disk waits for its cell, out with the tray.
  EXPECT_EQ(Find<QLabel>("Label1(2)")->text(), "CELL : 0019");
  EXPECT_EQ(Picture(2)->toolTip(), "home cell not available");
  EXPECT_EQ(Picture(2)->accessibleDescription(), "picDrive(2): home cell not available");
  EXPECT_FALSE(Action("mnuEject1")->isEnabled());
  EXPECT_FALSE(Action("mnuImport")->isEnabled());
  EXPECT_TRUE(Action("mnuLoadTray")->isEnabled());
  // The number of lines before Load Tray is the index of the first one it adds, so trace[sent] is
  // the command it opens with.
  const std::size_t sent = Trace().size();
  Action("mnuLoadTray")->trigger();
  EXPECT_FALSE(trayOut->isVisible());
  EXPECT_TRUE(Action("mnuEject1")->isEnabled());
  EXPECT_EQ(bus->tray(), emulator::TrayState::In);
  // Taking the tray in also restores the removal lock that was lifted to let it out.
  EXPECT_TRUE(bus->removalPrevented());
  const std::vector<std::string> trace = Trace();
  ASSERT_GT(trace.size(), sent);
  EXPECT_EQ(trace[sent], "0:5 06 00 00 00 00 00 => ok");
  EXPECT_EQ(List()->item(5)->text(), "0005 : MO Disk");
  EXPECT_EQ(Find<QLabel>("Label1(2)")->text(), "CELL : 0019");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Cells the library left out of its report show as not available and say why to the eye and to
// assistive tools, take no disk and start no drag; a home among them keeps its disk in the drive.
// The next whole report makes them cells like the others.
TEST_F(MainWindowTest, CellsTheLibraryDidNotReportSayWhyAndTakeNoDisk) {
  *reportedCells = 20;
  // With 20 cells reported, cell 19 is still listed and empty, while 22 and 25 fall outside the
  // report. The disk in drive 1 has its home in cell 22, so it has nowhere to return to.
  Start("disks = 1-18\ndrive1.disk = 22\n");
  QListWidgetItem* left = List()->item(25);
  EXPECT_EQ(left->text(), "0025 : Not available");
  EXPECT_EQ(left->toolTip(), "not reported by the library");
  EXPECT_EQ(left->data(Qt::AccessibleDescriptionRole).toString(), "not reported by the library");
  EXPECT_EQ(List()->item(19)->text(), "0019 : Empty");
  EXPECT_EQ(List()->item(19)->toolTip(), "");
  EXPECT_EQ(Picture(1)->toolTip(), "home cell not reported by the library");

  // Cell 19 is the control: the same click on a reported empty cell enables import, so what fails
  // on row 25 is due to the missing report.
  ClickRow(19);
  EXPECT_TRUE(Action("mnuImport")->isEnabled());
  ClickRow(25);
  // The row can still be selected, so the operator can reach it and read the reason; the commands
  // are what refuse it.
  EXPECT_EQ(ShownRow(), 25);
  EXPECT_FALSE(Action("mnuImport")->isEnabled());
  EXPECT_FALSE(Action("import")->isEnabled());
  ListMouse(QEvent::MouseButtonPress, 25, Qt::LeftButton, Qt::LeftButton);
  ListMouse(QEvent::MouseMove, 25, Qt::NoButton, Qt::LeftButton);
  ListMouse(QEvent::MouseButtonRelease, 25, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(drags.empty());

  // Drive 1's disk waits for its cell: its return is refused with the reason.
  screen.boxes.clear();
  const std::size_t sent = Trace().size();
  Action("eject1")->trigger();
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "The home cell 0022 of the disk in drive 1 was not reported by the library; the disk "
            "stays in its drive. Disk, Read Inventory asks the library again.");
  // A5 is the move command. The refusal is decided from the inventory alone, so nothing is moved
  // and the disk stays put.
  for (std::size_t i = sent; i < Trace().size(); ++i)
    EXPECT_THAT(Trace()[i], ::testing::Not(::testing::HasSubstr(" A5 "))) << Trace()[i];

  *reportedCells = inventory::kCellCount;
  // ShortReport shares this counter, so the next read sees the full number. Read Inventory then
  // clears the reason from row 25 and lists drive 1's disk at its home, row 22.
  Action("mnuReadInventory")->trigger();
  EXPECT_EQ(List()->item(25)->text(), "0025 : Empty");
  EXPECT_EQ(List()->item(25)->toolTip(), "");
  EXPECT_EQ(List()->item(22)->text(), "DRV1 : MO Disk");
  EXPECT_EQ(Picture(1)->toolTip(), "");
  ClickRow(25);
  EXPECT_TRUE(Action("mnuImport")->isEnabled());
}

// After a failed cell read the list's place names the way back; Read Inventory (F5) reads the
// library again, without INITIALIZE ELEMENT STATUS. A disk left in the slot goes home by Return
// Slot Disk.
TEST_F(MainWindowTest, ReadInventoryAndReturnSlotDisk) {
  // The first cell read and its repetition both time out, which leaves the list empty, yet the
  // window still comes up as ready. The "timeout after" on the first A5 loses the reply of a move
  // that did take place.
  Start(
      "fault = B8 occurrence 1 timeout\nfault = B8 occurrence 2 timeout\n"
      "fault = A5 occurrence 1 timeout after\n");
  EXPECT_EQ(List()->count(), 0);
  EXPECT_EQ(List()->emptyText().toStdString(),
            "The cells could not be read.\nDisk, Read Inventory (F5)\nreads them again.");
  const std::size_t sent = Trace().size();
  Action("mnuReadInventory")->trigger();
  EXPECT_EQ(List()->count(), 36);
  EXPECT_TRUE(List()->emptyText().isEmpty());
  EXPECT_EQ(List()->currentRow(), 1);
  // 07 would make the library check its elements afresh; Read Inventory just reads the status it
  // already has.
  for (std::size_t line = sent; line < Trace().size(); ++line)
    EXPECT_EQ(Trace()[line].find(" 07 "), std::string::npos) << Trace()[line];

  // An export whose move reply is lost: the disk stays in the slot.
  List()->setCurrentRow(6);
  screen.boxes.clear();
  Action("mnuExport")->trigger();
  // The export was reported as failed, but the slot is shown as occupied: the list follows what
  // the library holds, not the lost reply. That is what enables Return Slot Disk.
  EXPECT_EQ(List()->item(35)->text(), "IMPX : Occupied");
  ASSERT_TRUE(Action("mnuReturnSlotDisk")->isEnabled());
  screen.boxes.clear();
  Action("mnuReturnSlotDisk")->trigger();
  // Checks the disk's own identity in cell 6, so a different disk moved there would fail too.
  EXPECT_EQ(bus->CartridgeAt(emulator::CellElement(6)), "D06");
  EXPECT_EQ(List()->item(35)->text(), "IMPX : Empty");
  EXPECT_EQ(List()->item(6)->text(), "0006 : MO Disk");
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "A disk was found in the import/export slot and was moved to slot 0006");
  EXPECT_FALSE(Action("mnuReturnSlotDisk")->isEnabled());
}

TEST_F(MainWindowTest, AboutNamesTheProgramByTheDefaultTitle) {
  Start();
  // The box is made without being run, so its texts and icon can be read; the menu item afterwards
  // goes through runDialog, which records its name.
  const std::unique_ptr<QMessageBox> about = window->MakeAboutBox();
  EXPECT_EQ(about->text(), "Quorven Vintrel for  K471-B2");  // two blanks
  EXPECT_FALSE(about->informativeText().isEmpty());
  EXPECT_FALSE(about->iconPixmap().isNull());
  Action("mnuAbout")->trigger();
  EXPECT_EQ(dialogs, (std::vector<QString>{"About"}));
}

TEST_F(MainWindowTest, LayoutFollowsTheTablesAndNothingOverlaps) {
  Start();
  const QWidget* w = window.get();
  EXPECT_EQ(Find("client")->size(), TwipsRect(0, 0, 4980, 5880, w).size());
  // Equal minimum and maximum sizes fix the window, so the geometries from the tables hold for
  // good and no layout has to adapt.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(Find("Toolbar1")->geometry(), TwipsRect(0, 0, 4980, 390, w));
  EXPECT_EQ(Find("Frame1(1)")->geometry(), TwipsRect(210, 525, 2220, 1275, w));
  EXPECT_EQ(Find("Frame1(2)")->geometry(), TwipsRect(2520, 525, 2220, 1275, w));
  // Positions inside a frame are relative to that frame, so both drives' labels can share the same
  // coordinates.
  EXPECT_EQ(Find("Label1(2)")->geometry(), TwipsRect(210, 840, 1800, 330, w));
  EXPECT_EQ(List()->geometry(), TwipsRect(210, 1995, 4530, 3705, w));

  const QRect client = Find("client")->rect();
  const std::vector<const char*> top = {"Toolbar1", "Frame1(1)", "Frame1(2)", "List1"};
  // Compares each pair once: j starts after i, which gives six pairs for four controls. The
  // contents of the frames are siblings in another parent and are compared in the next loop.
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_TRUE(client.contains(Find(top[i])->geometry())) << top[i];
    for (std::size_t j = i + 1; j < top.size(); ++j)
      EXPECT_FALSE(Find(top[i])->geometry().intersects(Find(top[j])->geometry()))
          << top[i] << " and " << top[j];
  }
  for (int n : {1, 2}) {
    const QRect frame = Find(QString("Frame1(%1)").arg(n).toLatin1())->rect();
    const QRect picture = Picture(n)->geometry();
    const QRect label = Find(QString("Label1(%1)").arg(n).toLatin1())->geometry();
    EXPECT_TRUE(frame.contains(picture));
    EXPECT_TRUE(frame.contains(label));
    EXPECT_FALSE(picture.intersects(label));
  }

  const QFont font = List()->font();
  // Fixed pitch: the columns of the rows line up.
  EXPECT_EQ(List()->fontMetrics().horizontalAdvance("iiii"),
            List()->fontMetrics().horizontalAdvance("WWWW"));
  EXPECT_EQ(font.pointSizeF(), 9.0);
  EXPECT_TRUE(Find("Frame1(1)")->font().bold());
  EXPECT_FALSE(Find("Label1(1)")->font().bold());
  // The widest row fits without a horizontal scroll bar.
  EXPECT_LE(List()->fontMetrics().horizontalAdvance(" CLN : Cleaning Cartridge"),
            List()->viewport()->width());
}

TEST_F(MainWindowTest, EveryControlCarriesItsNameForAssistiveTools) {
  Start();
  // The accessible description repeats the object name, which lets assistive and test tools
  // address a control whatever its caption says. The spoken name is a separate text and must not
  // be empty.
  for (const char* name : {"List1", "Toolbar1", "Frame1(1)", "Frame1(2)", "picDrive(1)",
                           "picDrive(2)", "Label1(1)", "Label1(2)", "import", "info"}) {
    QWidget* widget = Find(name);
    EXPECT_EQ(widget->accessibleDescription(), name);
    EXPECT_FALSE(HeardName(widget).isEmpty()) << name;
  }
  EXPECT_EQ(Find("List1")->accessibleName(), "Cell list");
  EXPECT_EQ(Find("Frame1(2)")->accessibleName(), "Drive : 2");
}

TEST_F(MainWindowTest, WaitWindowDuringStartUp) {
  Open();
  // The wait window can be shown without a loaded library, as happens during start-up; its title
  // therefore names the program but no model.
  window->ShowWaitWindow("Initialising...");
  Form4* wait = window->waitWindow();
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->windowTitle(), "Quorven Vintrel");
  EXPECT_EQ(wait->findChild<QLabel*>("Label1")->text(), "Initialising...");
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(wait->size(), TwipsRect(0, 0, 3915, 2040, wait).size());
  auto* label = wait->findChild<QLabel*>("Label1");
  EXPECT_TRUE(label->wordWrap());
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->geometry(), TwipsRect(120, 1200, 3735, 735, wait));
  EXPECT_FALSE(wait->findChild<QLabel*>("Picture1")->pixmap().isNull());
  EXPECT_EQ(CurrentPointer(), Pointer::Default);  // its centring ends any hourglass
  window->CloseWaitWindow();
  EXPECT_EQ(window->waitWindow(), nullptr);
}

TEST_F(MainWindowTest, FailureEndsTheApplicationWithoutTheCloseRequest) {
  // The drives' element status, also when it is tried again.
  Open("fault = B8 occurrence 2 timeout\nfault = B8 occurrence 3 timeout");
  // The first B8 reads the cells, so occurrences 2 and 3 are the drives' read and its repetition.
  // One failure would be retried; two end the start-up with a single box.
  EXPECT_EQ(window->Load(), LoadResult::kEnded);
  EXPECT_TRUE(window->ended());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->waitWindow(), nullptr);
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text,
            "Command failed to Read Element Status for Drives\r\nSCSI Timeout - HA : 0 ID : 5");
  // 1E locks and unlocks removal. The closing sequence would send it, so its absence shows that
  // the failure went round that sequence.
  for (const std::string& line : Trace()) EXPECT_EQ(line.find(" 1E "), std::string::npos);
}

// Runs the window's events until `done` holds or 10 s have passed.
bool Until(const std::function<bool()>& done) {
  // Events are processed in slices of up to 20 ms, so windows and timers keep working while the
  // test waits. The condition is evaluated once more at the end, so a timeout returns false and
  // the caller's check fails.
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The end asked for from outside (a termination signal) comes whatever shows: a dialog that only
// shows something, opened by an operation of its own, or a start-up box nobody is there to answer.
TEST_F(MainWindowTest, EndAskedFromOutsideClosesWhatOnlyShowsAndAnswersStartUpBoxes) {
  for (const char* item : {"mnuAbout", "mnuDevInfo"}) {
    SCOPED_TRACE(item);
    Start();
    bool stuck = false;
    // Unlike the fixture's hook, this one really runs the dialog. The timers are set first because
    // exec blocks: the close request fires inside its loop, as a signal's would.
    window->runDialog = [&](QDialog& dialog) {
      QTimer::singleShot(0, window.get(), &frm1::CloseWithoutAsking);
      // Watchdog: a dialog still open after 5 s is closed and marked as stuck, so a fault fails
      // the test instead of hanging it. With the dialog as context the timer is dropped if the
      // dialog goes first.
      QTimer::singleShot(5000, &dialog, [&] {
        stuck = true;
        dialog.close();
      });
      dialog.exec();
    };
    Action(item)->trigger();
    EXPECT_FALSE(stuck);
    // The window may close a little later than its dialog, once the operation that opened it has
    // finished, so events are run until it is hidden.
    EXPECT_TRUE(Until([&] { return !window->isVisible(); }));
    EXPECT_FALSE(bus->removalPrevented());  // the closing sequence ran
    // The next round starts a second window within the same test, so what TearDown does between
    // tests has to be done here.
    window.reset();
    ResetLibraryIdentity();
  }

  // The real boxes, on a display nobody looks at.
  Open("fault = 07 timeout");  // the inventory's start
  // Replaces the scripted answers with real message boxes, which wait until someone closes them;
  // the script would have answered the start-up box by itself.
  InstallQtScreenHandlers();
  bool stuck = false;
  // Load blocks in its box, so the request has to come from a timer that fires within the box's
  // own event loop.
  QTimer::singleShot(100, window.get(), &frm1::CloseWithoutAsking);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    // The box is made inside Load and cannot be reached from here, so the watchdog closes
    // whichever modal widget is active.
    if (QWidget* box = QApplication::activeModalWidget()) {
      stuck = true;
      box->close();
    }
  });
  watchdog.start(5000);
  EXPECT_EQ(window->Load(), LoadResult::kEnded);
  EXPECT_FALSE(stuck);
  EXPECT_TRUE(window->ended());
}

// An exception out of a workflow (here from its box) ends it with a box of its own and leaves no
// operation running, the window enabled and the normal pointer: the next command runs.
TEST_F(MainWindowTest, AWorkflowThatThrowsLeavesTheWindowReadyForTheNext) {
  Start();
  bool thrown = false;
  screen.onBox = [&](const testing::ShownBox&) {
    // exchange returns the old value: false at the first box, which throws, and true from then on.
    // The box that reports the exception must not throw again.
    if (!std::exchange(thrown, true)) throw std::runtime_error("from the box");
  };
  Action("mnuEjectAll")->trigger();
  // The callback refers to a local variable, so it is removed before later workflows show boxes.
  screen.onBox = nullptr;
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[1].text, "The operation ended unexpectedly.\r\nfrom the box");
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(CurrentPointer(), Pointer::Default);
  EXPECT_EQ(window->waitWindow(), nullptr);
  const std::size_t before = Trace().size();
  // Load Tray stands for the next command: that it sends something and brings the tray in proves
  // no operation was left marked as running.
  Action("mnuLoadTray")->trigger();
  ASSERT_GT(Trace().size(), before);
  EXPECT_EQ(bus->tray(), emulator::TrayState::In);
}

// The drives' volumes are read after an operation and when the window comes back, not at every
// change of the model: a drag over a panel reads nothing.
TEST_F(MainWindowTest, VolumesAreReadAfterOperationsNotAtEveryChange) {
  Start();
  int reads = 0;
  // Counts how often the window asks for a drive's device, which it has to do to read the volumes.
  // The empty answer means no device is known.
  window->SetVolumeAccess(volumes::VolumeAccess(
      [&](int) {
        ++reads;
        return std::string();
      },
      {}, nullptr));
  List()->setCurrentRow(5);
  Action("mnuLoad(1)")->trigger();
  EXPECT_GT(reads, 0);
  reads = 0;
  // Entering and leaving change the model's border five times over, and each change redraws the
  // panel; none of them may ask for the volumes.
  for (int i = 0; i < 5; ++i) {
    DragOver(1, QEvent::DragEnter);
    DragOver(1, QEvent::DragLeave);
  }
  EXPECT_EQ(reads, 0);

  // The window coming back reads them; in the middle of a workflow (its box gave the activation
  // back) it does not.
  window->activateWindow();
  // Activation may arrive through the event loop, so the test waits for it; the event sent by hand
  // afterwards would mean nothing to an inactive window.
  ASSERT_TRUE(Until([&] { return window->isActiveWindow(); }));
  QEvent activation(QEvent::ActivationChange);
  QApplication::sendEvent(window.get(), &activation);
  EXPECT_GT(reads, 0);
  // Starts at -1, so the final comparison with 0 also fails if the box was never shown.
  int readsInTheBox = -1;
  screen.onBox = [&](const testing::ShownBox&) {
    reads = 0;
    QApplication::sendEvent(window.get(), &activation);
    readsInTheBox = reads;
  };
  Action("mnuEjectAll")->trigger();
  EXPECT_EQ(readsInTheBox, 0);
}

TEST_F(MainWindowTest, EveryCloseAsksAndTheClosingSequenceRuns) {
  Start();
  ASSERT_TRUE(bus->removalPrevented());
  // The script holds one answer, for the first close. Once it is used up the question is answered
  // OK, so the exit that follows goes through.
  screen.answers = {kAnswerCancel};
  EXPECT_FALSE(window->close());
  EXPECT_EQ(screen.boxes.size(), 1u);
  EXPECT_TRUE(bus->removalPrevented());

  Action("mnuExit")->trigger();  // answered OK
  EXPECT_EQ(screen.boxes.size(), 2u);
  EXPECT_FALSE(window->isVisible());
  // Unlocking removal is part of the closing sequence, so the emulator's state shows that the
  // sequence ran, and ran after the cancelled attempt.
  EXPECT_FALSE(bus->removalPrevented());
}

TEST_F(MainWindowTest, CommandsActOnTheSelectionTheListShows) {
  Start();
  ClickRow(6);
  // The right button goes down on row 6, the pointer slides above the list, the button is let go.
  const int x = List()->viewport()->width() / 2;
  ListMouse(QEvent::MouseButtonPress, 6, Qt::RightButton, Qt::RightButton);
  // Twenty pixels above the viewport there is no row under the pointer. The list must keep row 6
  // and not drop its selection.
  ListMouseAt(QEvent::MouseMove, QPoint(x, -20), Qt::NoButton, Qt::RightButton);
  ListMouseAt(QEvent::MouseButtonRelease, QPoint(x, -20), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(ShownRow(), 6);
  EXPECT_EQ(window->model().List1.ListIndex(), 6);
  EXPECT_TRUE(Action("mnuExport")->isEnabled());

  // Should the list show no row at all, the commands act on none.
  const std::size_t sent = Trace().size();
  List()->clearSelection();
  // The model follows the selection shown, not the current row, so an empty selection becomes -1.
  EXPECT_EQ(window->model().List1.ListIndex(), -1);
  for (const char* name :
       {"mnuExport", "export", "mnuImport", "import", "mnuLoad(1)", "mnuLoad(2)"})
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  // The operations are called directly, past the disabled actions, to show that they check the
  // selection themselves: with none, no command is sent and no box appears.
  operations::ExportDisk(window->context());
  operations::DropOnDrive(window->context(), 1);
  EXPECT_EQ(Trace().size(), sent);
  EXPECT_TRUE(screen.boxes.empty());
}

TEST_F(MainWindowTest, ADragCarriesOnlyTheRowTheButtonWentDownOn) {
  Start();
  ClickRow(25);  // an empty cell
  ListMouse(QEvent::MouseButtonPress, 25, Qt::LeftButton, Qt::LeftButton);
  // Crosses one empty row and then three full ones with the button held. None of them starts a
  // drag, because the press was on the empty row 25.
  for (int row : {24, 20, 6, 5}) ListMouse(QEvent::MouseMove, row, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(drags.empty());
  EXPECT_EQ(ShownRow(), 25) << "the selection does not follow the pointer";
  EXPECT_EQ(window->model().List1.ListIndex(), 25);
  ListMouse(QEvent::MouseButtonRelease, 5, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window->model().List1.ListIndex(), 25);

  // From a full row the drag starts at once and carries that row, wherever the pointer is.
  ListMouse(QEvent::MouseButtonPress, 6, Qt::LeftButton, Qt::LeftButton);
  // The pointer is already over row 25 at the first move, yet the selection stays at 6, the row
  // the press had chosen.
  ListMouse(QEvent::MouseMove, 25, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(drags.size(), 1u);
  EXPECT_EQ(window->model().List1.ListIndex(), 6);
}

TEST_F(MainWindowTest, DriveMenuIsEnabledWhereTheDropAndThePopUpWouldAct) {
  struct Case {
    const char* name;
    int row;
    bool driveLoaded;
  };
  std::vector<Case> cases;
  // Six kinds of row, each with drive 1 empty and loaded, give twelve cases. The flag in the inner
  // table is a placeholder replaced by `loaded`.
  for (bool loaded : {false, true}) {
    for (const Case& c :
         {Case{"full disk cell", 5, false}, Case{"occupied slot", 35, false},
          Case{"cleaning cartridge", 0, false}, Case{"empty cell", 25, false},
          Case{"cell not available", 30, false}, Case{"disk in the other drive", 3, false}})
      cases.push_back({c.name, c.row, loaded});
  }
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + (c.driveLoaded ? ", drive 1 loaded" : "");
    // Disk 35 fills the slot and cell 30 is out of reach. Loading disk 3 into drive 2 then makes
    // row 3 the "disk in the other drive", and row 10 serves to fill drive 1.
    Start("disks = 1-20, 35\nunavailable = 30");
    window->model().List1.SetListIndex(3);
    operations::DropOnDrive(window->context(), 2);
    if (c.driveLoaded) {
      window->model().List1.SetListIndex(10);
      operations::DropOnDrive(window->context(), 1);
    }
    window->model().List1.SetListIndex(c.row);
    // The menu's states are read before the mouse acts, since a successful drop would change them.
    const bool load = Action("mnuLoad(1)")->isEnabled();
    const bool home = Action("mnuDriveHome(1)")->isEnabled();
    EXPECT_EQ(Action("eject1")->isEnabled(), c.driveLoaded) << name;
    EXPECT_EQ(Action("clean1")->isEnabled(), !c.driveLoaded) << name;

    // The mouse twins: the right button, and the drop (its question answered Cancel).
    PressPicture(1, Qt::RightButton);
    const std::size_t sent = Trace().size();
    // A drop on a loaded drive asks first. Cancel keeps the disks where they are, and the box
    // itself counts as the drop having acted, as does any new command.
    screen.answers = {kAnswerCancel};
    DragOver(1, QEvent::DragEnter);
    DragOver(1, QEvent::Drop);
    const bool dropActed = !screen.boxes.empty() || Trace().size() > sent;
    EXPECT_EQ(load, dropActed) << name;
    EXPECT_EQ(home, !popups.empty()) << name;
    // The recorded menus belong to the window, so the list of pointers is emptied along with it
    // before the next case.
    window.reset();
    screen.boxes.clear();
    popups.clear();
  }
}

// Both drives' items carry the same access keys: a key goes to the first enabled item with it,
// pressed again to the next, and Return chooses; never a drive the operator did not reach.
TEST_F(MainWindowTest, RepeatedAccessKeysOfTheDriveMenuStartAtDriveOne) {
  Start("disks = 1-20");
  auto* menu = Find<QMenu>("mnuDrive");
  ASSERT_NE(menu, nullptr);
  const auto key = [&](int code, const QString& text) {
    // The menu matches access keys by the event's text, so the character is passed along with the
    // key code.
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(menu, &down);
  };
  // A menu opened from the keyboard starts on its first enabled item.
  const auto opened = [&] {
    for (QAction* action : menu->actions())
      if (action->isEnabled() && !action->isSeparator()) return menu->setActiveAction(action);
  };
  const auto press = [&](const char* keys) {
    // popup returns at once, unlike exec, so keys can be sent to the open menu and the highlighted
    // item read before it is hidden.
    menu->popup(QPoint(0, 0));
    opened();
    // Letters are turned into key codes by their distance from "a": "l" is 11 further on, which
    // gives Key_L.
    for (const char* k = keys; *k; ++k) key(Qt::Key_A + (*k - 'a'), QString(QChar(*k)));
    QAction* active = menu->activeAction();
    menu->hide();
    return active ? active->objectName().toStdString() : std::string("(none)");
  };
  window->model().List1.SetListIndex(5);
  EXPECT_EQ(press("l"), "mnuLoad(1)");
  // The second press moves on to drive 2's item and the third wraps round to drive 1's.
  EXPECT_EQ(press("ll"), "mnuLoad(2)");
  EXPECT_EQ(press("lll"), "mnuLoad(1)");
  EXPECT_EQ(press("e"), "mnuLoad(1)") << "no disk to eject: the highlight stays";
  // The disk of row 5 is now in drive 1, so neither load item has a disk to act on and both drop
  // out of the search.
  operations::DropOnDrive(window->context(), 1);
  // Drive 1's send-home is now the first enabled item: its key stays on it.
  EXPECT_EQ(press("h"), "mnuDriveHome(1)");
  EXPECT_EQ(press("e"), "eject1");
  EXPECT_EQ(press("c"), "clean2") << "drive 1's clean is disabled while it holds a disk";
  // Return chooses what the keys reached.
  menu->popup(QPoint(0, 0));
  opened();
  key(Qt::Key_H, "h");
  key(Qt::Key_Return, "\r");
  // Loading is possible again just because the disk is back in cell 5, the selected row; this
  // shows that Return ran the send-home item.
  EXPECT_TRUE(Action("mnuLoad(1)")->isEnabled()) << "drive 1 empty again";
}

TEST_F(MainWindowTest, DriveCommandsSendWhatTheirMouseTwinsSend) {
  // The same session twice: by the mouse, then by the Drive menu.
  auto run = [&](bool byMenu) {
    Start();
    auto* toolbar = Find<QToolBar>("Toolbar1");
    auto load = [&](int row, int drive) {
      ClickRow(row);
      if (byMenu)
        Action(QString("mnuLoad(%1)").arg(drive).toLatin1())->trigger();
      else {
        DragOver(drive, QEvent::DragEnter);
        DragOver(drive, QEvent::Drop);
      }
    };
    auto button = [&](const char* key) {
      if (byMenu)
        Action(key)->trigger();
      else
        qobject_cast<QToolButton*>(toolbar->widgetForAction(Action(key)))->click();
    };
    load(5, 1);
    load(6, 1);  // occupied: the question, answered OK
    if (byMenu) {
      Action("mnuDriveHome(1)")->trigger();
    } else {
      PressPicture(1, Qt::RightButton);
      Action("mnuSendHome")->trigger();
    }
    load(7, 2);
    button("eject2");
    button("clean1");
    std::vector<std::string> seen = Trace();
    for (const testing::ShownBox& box : screen.boxes) seen.push_back("box " + box.text);
    for (int row : {5, 6, 7}) seen.push_back(List()->item(row)->text().toStdString());
    window.reset();
    screen.boxes.clear();
    return seen;
  };
  const std::vector<std::string> byMouse = run(false);
  EXPECT_EQ(run(true), byMouse);
  // Guards against two sessions that are equal because neither did anything.
  EXPECT_GT(byMouse.size(), 40u);

  // Eject and clean are one action each for the menu and the toolbar.
  Start();
  // The pointers are compared, so the menu and the toolbar must hold the very same action; a
  // second one of the same name would need its state kept in step.
  const QList<QAction*> menu = Find<QMenu>("mnuDrive")->actions();
  const QList<QAction*> toolbar = Find<QToolBar>("Toolbar1")->actions();
  for (const char* key : {"eject1", "eject2", "clean1", "clean2"}) {
    EXPECT_TRUE(menu.contains(Action(key))) << key;
    EXPECT_TRUE(toolbar.contains(Action(key))) << key;
  }
}

TEST_F(MainWindowTest, DrivePanelsTakeTheFocusAndOpenThePopUpFromTheKeyboard) {
  Start();
  // Qt gives keyboard focus within the active window, so QApplication::focusWidget would not name
  // the panels without this.
  QApplication::setActiveWindow(window.get());
  List()->setFocus();
  Key(List(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Picture(1));
  // The frame surrounds the panel while it has the focus and hides when the focus moves on; being
  // a separate widget, it leaves the panel's own border free for drags.
  auto* frame = Find<QFocusFrame>("picDrive(1)-focus");
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(frame->geometry().contains(Picture(1)->geometry()));
  Key(Picture(1), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Picture(2));
  EXPECT_FALSE(frame->isVisible());
  // A click does not take the focus: the mouse works as it did.
  PressPicture(1, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), Picture(2));

  QPoint at;
  QAction* active = nullptr;
  // The highlighted item is read inside the hook, at the moment the menu would be shown;
  // afterwards it could have changed.
  window->runPopup = [&](QMenu& menu, const QPoint& pos) {
    popups.push_back(&menu);
    at = pos;
    active = menu.activeAction();
  };
  Key(Picture(2), Qt::Key_Menu);  // an empty panel offers nothing
  EXPECT_TRUE(popups.empty());
  ClickRow(5);
  Action("mnuLoad(2)")->trigger();
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
    popups.clear();
    Key(Picture(2), key, modifiers);
    ASSERT_EQ(popups.size(), 1u) << key;
    EXPECT_EQ(popups[0]->objectName(), "mnuSend");
    EXPECT_EQ(window->model().PopupDrive, 2);
    // With no mouse position to go by, the keyboard's menu opens at a point inside its own panel.
    EXPECT_TRUE(QRect(Picture(2)->mapToGlobal(QPoint(0, 0)), Picture(2)->size()).contains(at));
    // Return chooses it at once.
    EXPECT_EQ(active, Action("mnuSendHome")) << key;
  }
  PressPicture(2, Qt::RightButton);
  EXPECT_EQ(active, nullptr) << "under the mouse nothing is highlighted";
  popups.clear();
  Key(Picture(2), Qt::Key_F10);
  EXPECT_TRUE(popups.empty()) << "F10 alone is the menu bar's";
}

TEST_F(MainWindowTest, FocusReturnsToItsControlAfterAWorkflow) {
  Start();
  QApplication::setActiveWindow(window.get());
  Picture(1)->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), Picture(1));
  Action("clean1")->trigger();  // the main window is disabled while the drive is cleaned
  // Asks the window for the control it remembers, which works while it is not active.
  // QApplication::focusWidget is checked once the window is active again.
  EXPECT_EQ(window->focusWidget(), Picture(1));
  // Here the wait window took the activation; the main window's comes back with its control.
  QApplication::setActiveWindow(window.get());
  EXPECT_EQ(QApplication::focusWidget(), Picture(1));

  List()->setFocus();
  ClickRow(5);
  Action("mnuLoad(1)")->trigger();
  // Two workflows in a row, load and eject, must both hand the focus back to the list and not to a
  // panel.
  Action("eject1")->trigger();
  EXPECT_EQ(QApplication::focusWidget(), List());
}

TEST_F(MainWindowTest, PanelsSayTheirStateAndTheWaitWindowIsADialog) {
  Start();
  ClickRow(35);
  EXPECT_EQ(Picture(1)->accessibleName().toStdString(), "Drive 1: empty");
  ClickRow(5);
  Action("mnuLoad(1)")->trigger();
  EXPECT_EQ(Picture(1)->accessibleName().toStdString(), "Drive 1: loaded, disk from cell 0005");
  EXPECT_EQ(Find("Label1(1)")->accessibleName().toStdString(), "CELL : 0005");
  EXPECT_EQ(Picture(2)->accessibleName().toStdString(), "Drive 2: empty");

  window->ShowWaitWindow("Please wait while the drive 2 is cleaned...");
  QAccessibleInterface* wait = QAccessible::queryAccessibleInterface(window->waitWindow());
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->role(), QAccessible::Dialog);
  // The spoken name is the message and not the window's title, so a screen reader says what is
  // being waited for.
  EXPECT_EQ(wait->text(QAccessible::Name).toStdString(),
            "Please wait while the drive 2 is cleaned...");
  window->CloseWaitWindow();
}

}  // namespace
}  // namespace vintrel::mainwindow
