// The dialog: its controls, the page each option fills, closing, and a run on the emulated
// library.
#include "hwinfo/status_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <cstdio>
#include <functional>
#include <set>

#include "common/identity.h"
#include "emulator/library.h"
#include "forms/geometry.h"
#include "hwinfo/pages.h"
#include "library/identify.h"
#include "scripted_library.h"
#include "scsi/trace.h"

namespace vintrel::hwinfo {
namespace {

using forms::TwipsRect;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;
using testing::ScriptedLibrary;
using testing::ScriptedPassThrough;

// Made once and never destroyed: tearing it down after Qt's own globals crashes at exit.
void App() {
  // Static because QApplication takes argc by reference and keeps using argc and argv for as long
  // as it lives; plain locals would dangle once this function returns.
  static int argc = 1;
  static char name[] = "status_dialog_test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object per process, and both fixtures call App() from their
  // constructors, so the later calls must find the first object and do nothing.
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Reads the page as the user sees it, one string per list row from the top. Without a List1 the
// result is empty rather than a crash, so a missing list shows up as a failed comparison in the
// calling test.
std::vector<std::string> Rows(const fStatus& dialog) {
  std::vector<std::string> rows;
  const auto* list = dialog.findChild<QListWidget*>("List1");
  for (int i = 0; list && i < list->count(); ++i)
    rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

// Finds a radio button by object name at any depth, since the options sit inside Frame1. An
// unknown name gives null, and the callers use the result unchecked, so the names must match those
// in ControlsAsDrawn.
QRadioButton* Option(const fStatus& dialog, const char* name) {
  return dialog.findChild<QRadioButton*>(name);
}

// A dialog on the scripted two-drive library; `aspi` stays readable while the dialog owns it.
struct Scripted {
  // Declared before the dialog and so destroyed after it. Install() loads its answers into a
  // pass-through, here for the dialog and in Expected() for the comparison.
  ScriptedLibrary library;
  ScriptedPassThrough* aspi = nullptr;
  std::unique_ptr<fStatus> dialog;

  // The dialog fills its first page while it is being constructed, so the global identity and the
  // scripted answers must both be in place before make_unique runs. A change made afterwards shows
  // only once an option is clicked.
  explicit Scripted(const LibraryIdentityRecord& identity = testing::TwoDriveIdentity(),
                    std::function<void(ScriptedPassThrough&)> setUp = {}) {
    App();
    LibraryIdentity = identity;
    auto owned = std::make_unique<ScriptedPassThrough>();
    // Taken before the move below, which empties `owned`. The raw pointer is valid only as long as
    // the dialog lives.
    aspi = owned.get();
    library.Install(*aspi);
    // Runs after Install(), so a test can override single answers of the standard script, as
    // BusPageGroupsByTheLocale does with the transfer length.
    if (setUp) setUp(*aspi);
    dialog = std::make_unique<fStatus>(std::move(owned));
  }
  // LibraryIdentity is a global: left as it is, this test's drive count and IDs would carry over
  // into the next test in the same process.
  ~Scripted() { ResetLibraryIdentity(); }

  // What the page function gives on an identical library.
  Lines Expected(const std::function<Lines(scsi::PassThrough&)>& page) const {
    // A separate pass-through, so that the commands sent to compute the expected lines do not land
    // in `aspi->calls`, which a test may still be about to check.
    ScriptedPassThrough fresh;
    library.Install(fresh);
    return page(fresh);
  }
};

// Nothing is shown or clicked here: the constructor alone must check Option1 and fill the list.
TEST(StatusDialog, LoadsOnTheAccessorPage) {
  Scripted s;
  const fStatus& d = *s.dialog;
  EXPECT_EQ(d.windowTitle(), "Hardware Information");
  EXPECT_TRUE(d.isModal());
  // The expected size goes through the same twips conversion with the dialog as reference, because
  // the pixel result depends on the font and screen. Equal minimum and maximum sizes are what make
  // the window impossible to resize.
  const QSize size = TwipsRect(0, 0, 8085, 2940, &d).size();
  EXPECT_EQ(d.minimumSize(), size);
  EXPECT_EQ(d.maximumSize(), size);
  EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(Option(d, "Option1")->isChecked());
  EXPECT_THAT(Rows(d), ElementsAreArray(s.Expected([](scsi::PassThrough& a) {
                return AccessorPage(a, testing::TwoDriveIdentity());
              })));
  // The pages line up their colons with blanks, as in "Number of SCSI cards    : 1", which holds
  // only in a fixed-width font.
  EXPECT_EQ(d.findChild<QListWidget*>("List1")->font().family(),
            QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST(StatusDialog, ControlsAsDrawn) {
  struct Control {
    const char* name;
    const char* parent;
    QString caption;
    QString accessibleName;
    // Position and size in twips, relative to the named parent: List1 at 210, 315 is measured from
    // the corner of Frame2, not of the dialog.
    QRect twips;
  };
  const Control controls[] = {
      {"Frame1", "fStatus", "Device", "Device", {210, 105, 2010, 2010}},
      {"Option5", "Frame1", "SCSI Bus", "SCSI Bus", {210, 315, 1590, 225}},
      {"Option1", "Frame1", "Accessor (ACC)", "Accessor (ACC)", {210, 630, 1695, 225}},
      {"Option2", "Frame1", "Drive 1 (DRV1)", "Drive 1 (DRV1)", {210, 945, 1695, 225}},
      {"Option3", "Frame1", "Drive 2 (DRV2)", "Drive 2 (DRV2)", {210, 1260, 1695, 225}},
      {"Option4", "Frame1", "Cells", "Cells", {210, 1575, 1485, 225}},
      {"Frame2", "fStatus", "Device Information", "Device Information", {2415, 105, 5475, 2640}},
      {"List1", "Frame2", "", "Device information list", {210, 315, 5055, 2145}},
      {"cmdOK", "fStatus", "OK", "OK", {210, 2205, 2010, 540}},
  };
  Scripted s;
  EXPECT_EQ(s.dialog->objectName(), "fStatus");
  EXPECT_EQ(s.dialog->accessibleDescription(), "fStatus");
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* w = s.dialog->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
    // QWidget::geometry() is relative to the parent too, so the table's values need no offset. The
    // dialog is the conversion reference even for nested controls, which keeps them all on one
    // scale.
    EXPECT_EQ(w->geometry(), TwipsRect(c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height(),
                                       s.dialog.get()));
    // The accessible name is what a screen reader speaks, so the list, which has no caption, needs
    // one of its own. The description carries the object name instead.
    EXPECT_EQ(w->accessibleName(), c.accessibleName);
    EXPECT_EQ(w->accessibleDescription(), c.name);
    // The caption lives in a different property for each kind of widget. List1 is neither a button
    // nor a group box, so its caption entry is compared with nothing.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text(), c.caption);
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
      EXPECT_EQ(g->title(), c.caption);
    }
    // isHidden() and not isVisible(): the dialog has not been shown, so isVisible() would be false
    // for every control, while isHidden() tells only whether the control itself was hidden.
    EXPECT_FALSE(w->isHidden());
  }
}

// Clicks through the options on one dialog and compares each page with what its page function
// gives on a fresh, identical library. Option1 comes last because it is already checked at load,
// so its page is then reached by a real change.
TEST(StatusDialog, EachOptionFillsItsPageAfresh) {
  struct Case {
    const char* option;
    std::function<Lines(scsi::PassThrough&)> page;
    // Whether filling the page puts calls in the pass-through's log. The cells page is fixed text
    // and the bus page needs adapter data only, so both must leave the log empty.
    bool sends;
  };
  // Several of the page functions below capture this by reference, so it has to outlive the table.
  const auto id = testing::TwoDriveIdentity();
  const Case cases[] = {
      {"Option2", [&](auto& a) { return DrivePage(a, id, 1); }, true},
      {"Option3", [&](auto& a) { return DrivePage(a, id, 2); }, true},
      {"Option4", [](auto&) { return CellsPage(); }, false},
      {"Option5", [&](auto& a) { return BusPage(a, id, QLocale().groupSeparator().toStdString()); },
       false},
      // Back to the first page: read again, nothing kept from the load.
      {"Option1", [&](auto& a) { return AccessorPage(a, id); }, true},
  };
  Scripted s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Drops the commands of the load and of the previous option, so that the check at the end of
    // the loop sees this click alone.
    s.aspi->calls.clear();
    Option(*s.dialog, c.option)->click();
    EXPECT_THAT(Rows(*s.dialog), ElementsAreArray(s.Expected(c.page)));
    EXPECT_EQ(!s.aspi->calls.empty(), c.sends);
  }
}

// With one drive the second drive's option is hidden, and the accessor page loses its row for that
// drive.
TEST(StatusDialog, OneDriveLibraryHidesDrive2) {
  Scripted s(testing::OneDriveIdentity());
  EXPECT_TRUE(Option(*s.dialog, "Option3")->isHidden());
  // The others keep their places: the hidden one leaves a gap.
  EXPECT_EQ(Option(*s.dialog, "Option4")->geometry(),
            TwipsRect(210, 1575, 1485, 225, s.dialog.get()));
  const auto rows = Rows(*s.dialog);
  EXPECT_THAT(rows, Contains("Drive 1 SCSI ID : 3"));
  // rfind with position 0 can match only at the very start, so npos means that the row does not
  // begin with this text, whatever ID would follow.
  for (const auto& row : rows) EXPECT_EQ(row.rfind("Drive 2 SCSI ID : ", 0), std::string::npos);
}

// The group separator comes from Qt's default locale: 65536 reads 65,536 in the United States and
// 16777216 reads 16.777.216 in Germany. A length of 0 prints no digits at all, which leaves two
// blanks before "bytes".
TEST(StatusDialog, BusPageGroupsByTheLocale) {
  struct Case {
    QLocale locale;
    int32_t maxTransfer;
    std::string line;
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 65536,
       "Max. data transfer size : 65,536 bytes"},
      {QLocale(QLocale::German, QLocale::Germany), 16777216,
       "Max. data transfer size : 16.777.216 bytes"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 0, "Max. data transfer size :  bytes"},
  };
  // A default-constructed QLocale copies the default in force at this moment, so this holds the
  // setting to be put back after the loop.
  const QLocale before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Set before the dialog exists, so that construction and the click both run under the case's
    // locale.
    QLocale::setDefault(c.locale);
    Scripted s(testing::TwoDriveIdentity(),
               [&](ScriptedPassThrough& a) { a.maxTransferLength = c.maxTransfer; });
    Option(*s.dialog, "Option5")->click();
    const auto rows = Rows(*s.dialog);
    // Has to be an ASSERT, because the next check reads the fourth row and would run past the end
    // of a shorter page.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], c.line);
  }
  QLocale::setDefault(before);
}

// Each way gets a dialog of its own, since the first one to work leaves the dialog closed.
TEST(StatusDialog, ClosedByOkEscapeAndTheCloseBox) {
  const std::pair<const char*, std::function<void(fStatus&)>> ways[] = {
      {"cmdOK", [](fStatus& d) { d.findChild<QPushButton*>("cmdOK")->click(); }},
      {"Escape",
       [](fStatus& d) {
         // sendEvent() delivers straight to the dialog before it returns, so the test needs
         // neither keyboard focus nor an event loop, and the event may live on the stack.
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&d, &key);
       }},
      {"close box", [](fStatus& d) { d.close(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    Scripted s;
    s.dialog->show();
    // Guards the check after closing: a dialog that never appeared would pass it without having
    // been closed.
    ASSERT_TRUE(s.dialog->isVisible());
    close(*s.dialog);
    EXPECT_FALSE(s.dialog->isVisible());
  }
}

// ---- On the emulated library ----------------------------------------------------------------

struct Emulated {
  // Shared with the dialog's pass-through, so a test can look at the emulated hardware directly or
  // open a second connection to it while the dialog is running.
  std::shared_ptr<emulator::EmulatedBus> bus;
  // Must stay ahead of `trace`, whose initializer uses it. The stream is handed over as owned, so
  // this pointer serves only for reading back and the fixture does not close it.
  std::FILE* traceFile = std::tmpfile();
  scsi::TracePassThrough::Stream trace =
      std::make_shared<scsi::TraceFile>(traceFile, "(temporary)", /*owned=*/true);
  std::unique_ptr<fStatus> dialog;

  explicit Emulated(emulator::Profile profile) {
    App();
    bus = std::make_shared<emulator::EmulatedBus>(std::move(profile));
    // Start-up's identity of the emulated library.
    LibraryIdentity.hostAdapter = 0;
    LibraryIdentity.scsiId = static_cast<int16_t>(emulator::kLibraryId);
    LibraryIdentity.driveCount = static_cast<int16_t>(bus->profile().driveCount);
    LibraryIdentity.drive1ScsiId = static_cast<int16_t>(emulator::kDriveIds[0]);
    // -1 marks the absent second drive; the emulator's own ID for it must not be used when the
    // profile has a single drive.
    LibraryIdentity.drive2ScsiId =
        LibraryIdentity.driveCount > 1 ? static_cast<int16_t>(emulator::kDriveIds[1]) : -1;
    // The tracer wraps the emulated connection, so commands the dialog sends pass through it and
    // leave a line in the file that Opcodes() reads.
    dialog = std::make_unique<fStatus>(std::make_unique<scsi::TracePassThrough>(
        trace, std::make_unique<emulator::EmulatedPassThrough>(bus)));
  }
  ~Emulated() { ResetLibraryIdentity(); }

  std::vector<std::string> Page(const char* option) {
    Option(*dialog, option)->click();
    return Rows(*dialog);
  }
  // Operation codes of every command sent so far (the trace's "HA:ID OP ..." lines).
  std::set<std::string> Opcodes() {
    // C streams require a repositioning between writing and reading, which this call supplies.
    // Reading on to the end of the file then leaves the position where the next trace line
    // belongs.
    std::rewind(traceFile);
    std::set<std::string> out;
    char line[512];
    while (std::fgets(line, sizeof line, traceFile)) {
      const std::string text(line);
      const auto blank = text.find(' ');
      // Takes the two characters after the first blank: "0:5 12 00" gives "12". Lines without a
      // blank are skipped, and the set both drops repeats and sorts the codes for the comparison.
      if (blank != std::string::npos) out.insert(text.substr(blank + 1, 2));
    }
    return out;
  }
};

// A device text with terminal controls reaches the window's pages and title written out.
TEST(StatusDialogOnEmulator, DeviceTextIsShownPrintable) {
  emulator::Profile profile = emulator::TwoDriveProfile();
  // Holds an escape, a bell and a line feed. Each has to come out as a visible \x1b, \x07 or \x0a,
  // so that the text stays on one row and controls no terminal.
  profile.product = "K471-B2\x1b]0;pwn\a\n";
  Emulated e(std::move(profile));
  EXPECT_THAT(Rows(*e.dialog),
              Contains(std::string("Product identification : K471-B2\\x1b]0;pwn\\x07\\x0a")));
  // A second connection to the same bus that bypasses the dialog and its trace. IdentifyLibrary()
  // sets AppTitle from the same product text, which is how the title gets tested here.
  emulator::EmulatedPassThrough aspi(e.bus);
  scsi::Bytes inquiry;
  ASSERT_EQ(library::IdentifyLibrary(aspi, inquiry), library::IdentifyResult::kFound);
  EXPECT_EQ(AppTitle, "Quorven Vintrel for K471-B2\\x1b]0;pwn\\x07\\x0a");
}

// Gives the library values that can be recognised on the pages, visits every page, then checks
// that the emulated hardware is exactly as it was before.
TEST(StatusDialogOnEmulator, ShowsTheLibrarysValuesAndChangesNothing) {
  emulator::Profile profile = emulator::TwoDriveProfile();
  profile.temperatureCode = 2;
  profile.trayEjectCapacity = 12;
  // Disk 5 is placed in drive 1 just below, so its cell has to be vacated; otherwise the same disk
  // would be in two places.
  profile.diskCells.erase(5);
  // Disk 5 loaded, no cleaning needed, nine cleanings so far. The drive 1 page shows these as
  // Full, No and 9, with last element address 8, because cell 5 is element 5 + 3.
  profile.drives[0] = {5, false, 9};
  profile.drives[1] = {std::nullopt, true, 4};
  Emulated e(std::move(profile));
  // The state to compare with after all pages have been visited.
  const auto cartridges = e.bus->Cartridges();

  // The vendor row ends in a blank because INQUIRY pads that field to eight characters and the
  // dialog shows it untrimmed.
  const auto accessor = Rows(*e.dialog);
  for (const char* line :
       {"Peripheral device type : Medium Changer Device (08)", "Vendor : QUORVEN ", "SCSI ID : 5",
        "Drive 1 SCSI ID : 3", "Drive 2 SCSI ID : 4",
        "Error detection temperature setting (deg.C) : 55", "Tray eject capacity setting : 12",
        "Element address : 0", "Element status : Good", "Element occupancy : Empty"})
    EXPECT_THAT(accessor, Contains(std::string(line)));
  EXPECT_EQ(accessor.size(), 12u);

  const auto drive1 = e.Page("Option2");
  for (const char* line :
       {"Peripheral device type : Optical Memory Device (07)", "Head cleaning count : 9",
        "Element address : 1", "Element occupancy : Full", "Last element address : 8",
        "Cleaning required? : No"})
    EXPECT_THAT(drive1, Contains(std::string(line)));
  const auto drive2 = e.Page("Option3");
  for (const char* line : {"Head cleaning count : 4", "Element address : 2",
                           "Element occupancy : Empty", "Cleaning required? : Yes"})
    EXPECT_THAT(drive2, Contains(std::string(line)));
  // The full row count together with the absent error line shows that neither page broke off after
  // a failed INQUIRY.
  for (const auto* page : {&drive1, &drive2}) {
    EXPECT_EQ(page->size(), 12u);
    EXPECT_THAT(*page, Not(Contains(std::string(kInquiryErrorLine))));
  }

  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_THAT(e.Page("Option5"), ElementsAreArray({
                                     "Number of SCSI cards    : 1",
                                     "Host adapter name       : VINTREL EMULATED ADAPTER",
                                     "Windows ASPI Manager    : Vintrel emulated SCSI bus",
                                     "Max. data transfer size : 65,536 bytes",
                                 }));
  QLocale::setDefault(before);
  EXPECT_THAT(e.Page("Option4"), ElementsAreArray({"No details available yet"}));
  // Reads the accessor page once more by a click, so that the trace below covers all five options.
  e.Page("Option1");

  // TEST UNIT READY, INQUIRY, MODE SENSE and READ ELEMENT STATUS only.
  EXPECT_THAT(e.Opcodes(), ElementsAreArray({"00", "12", "1A", "B8"}));
  EXPECT_EQ(e.bus->Cartridges(), cartridges);
  // Element 1 is the first drive: disk 5 must still be lying in it.
  EXPECT_EQ(e.bus->CartridgeAt(1), emulator::DiskId(5));
  EXPECT_EQ(e.bus->trayEjectCapacity(), 12);
  EXPECT_EQ(e.bus->tray(), emulator::TrayState::In);
  EXPECT_FALSE(e.bus->removalPrevented());
  EXPECT_EQ(e.bus->headCleaningCount(1), 9);
  EXPECT_TRUE(e.bus->needsCleaning(2));
}

TEST(StatusDialogOnEmulator, OneDriveLibrary) {
  Emulated e(emulator::OneDriveProfile());
  EXPECT_TRUE(Option(*e.dialog, "Option3")->isHidden());
  const auto accessor = Rows(*e.dialog);
  // One row fewer than the twelve of a two-drive library, the one for the second drive's SCSI ID.
  // The product text below is padded to INQUIRY's sixteen characters.
  EXPECT_EQ(accessor.size(), 11u);
  EXPECT_THAT(accessor, Contains(std::string("Product identification : K471-B1         ")));
}

// The windows were drawn for a narrower font than this system's: their geometry grows with the
// font, so that no page's line is cut or needs the horizontal scroll bar.
TEST(StatusDialogOnEmulator, EveryPageShowsItsLongestLineWhole) {
  Emulated e(emulator::TwoDriveProfile());
  // The viewport and scroll bar get their real sizes only once the window is shown, so measuring
  // before this would prove nothing.
  e.dialog->show();
  auto* list = e.dialog->findChild<QListWidget*>("List1");
  const QFontMetrics metrics(list->font());
  for (const char* option : {"Option5", "Option1", "Option2", "Option3", "Option4"}) {
    const auto rows = e.Page(option);
    // The list view may put off its layout after new rows arrive; handling the pending events
    // brings the scroll bar's range up to date for this page.
    QApplication::processEvents();
    int longest = 0;
    for (const std::string& row : rows)
      longest = std::max(longest, metrics.horizontalAdvance(QString::fromStdString(row)));
    // The viewport is the area left inside the frame and beside any vertical scroll bar, so it is
    // the true width available for text.
    EXPECT_LE(longest, list->viewport()->width()) << option;
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << option;
  }
  // The same proportions as drawn.
  const QSize size = e.dialog->size();
  // 8085 / 2940 is 2.75; the tolerance covers the rounding of each side to whole pixels.
  EXPECT_NEAR(static_cast<double>(size.width()) / size.height(), 8085.0 / 2940.0, 0.01);
  e.dialog->hide();
}

}  // namespace
}  // namespace vintrel::hwinfo
