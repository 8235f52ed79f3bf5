#include "mainwindow/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "common/identity.h"
#include "common/screen.h"
#include "common/text.h"
#include "forms/geometry.h"
#include "forms/naming.h"
#include "hwinfo/status_dialog.h"
#include "inventory/cells.h"
#include "mainwindow/activity_bar.h"
#include "mainwindow/find_dialog.h"
#include "mainwindow/menu_keys.h"
#include "mainwindow/qt_screen.h"
#include "mainwindow/rules.h"
#ifdef VINTREL_HAVE_READOUT
#include "mainwindow/readout_dialog.h"
#endif
#include "mainwindow/wait_window.h"
#include "operations/sharing.h"
#include "operations/workflow_support.h"
#include "resources/pictures.h"

namespace vintrel::mainwindow {
namespace {

// The model keeps its texts as std::string, and fromStdString reads them as UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

using forms::Name;
using forms::TwipsRect;

// Builds the name of one member of a numbered group: "picDrive" and 2 give "picDrive(2)".
QString Indexed(const char* name, int index) {
  return QString("%1(%2)").arg(name).arg(index);
}

// The window's standard font at another size and weight.
QFont SansFont(double points, bool bold) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// The fixed part of a toolbar button. The key is at once the button's object name, the name of its
// icon, its index in buttons_ and the command handed to ToolbarButtonClick, so a changed key has
// to change in all of these places.
struct ToolbarEntry {
  const char* key;    // nullptr: a separator
  const char* text6;  // tool tip and status tip
  const char* text14;
};

// The order here is the order on the toolbar. BuildDriveMenu looks up "eject" and "clean" followed
// by the drive number and uses the row it finds without a null test, so each drive up to
// kMaxDrives needs both rows.
constexpr ToolbarEntry kToolbar[] = {
    {nullptr, nullptr, nullptr},
    {"import", "Import disk to library", "Import disk"},
    {"export", "Export disk from library", "Export disk"},
    {nullptr, nullptr, nullptr},
    {"eject1", "Eject disk from drive 1", "Eject drive 1"},
    {"eject2", "Eject disk from drive 2", "Eject drive 2"},
    {nullptr, nullptr, nullptr},
    {"clean1", "Clean Drive 1 optics", "Clean Drive 1"},
    {"clean2", "Clean Drive 2 optics", "Clean Drive 2"},
    {nullptr, nullptr, nullptr},
    {"info", "Library information", "Library information"},
};

// VINTREL_VERSION has to be a string literal: the compiler joins it with the literals before and
// after it.
constexpr const char* kCredits =
    "Vintrel " VINTREL_VERSION
    "\n\nRuns a magneto-optical disk library over SCSI: loading and returning disks, import "
    "and export, tray ejection, drive cleaning and hardware information.";

constexpr int kReportSavedMessageMs = 10000;

constexpr const char* kIndexContentsKey = "catalogue/index-contents";
constexpr int kLockPollMs = 100;
// Windows of this process in an operation (whose waits and commands run nested loops): another
// window's follow-up read waits for them, or the two nested loops would wait for each other.
int windowsOperating = 0;
constexpr int kFollowMessageMs = 15000;

// What a toolbar button's workflow does, for other programs that find the library busy; the
// information dialog only reads, for as long as the operator keeps it open, and takes no lock.
std::string ToolbarDoing(const std::string& key) {
  if (key == "info") return "";
  if (key == "import") return "importing a disk";
  if (key == "export") return "exporting a disk";
  if (key.rfind("eject", 0) == 0) return "returning the disk of drive " + key.substr(5);
  if (key.rfind("clean", 0) == 0) return "cleaning drive " + key.substr(5);
  return "using the library";
}

// A toolbar button is named by its action's text already: naming it again with the same words
// would only raise a second event that says nothing new.
void NameButton(QWidget* button, const char* key, const char* name) {
  button->setObjectName(key);
  button->setAccessibleDescription(key);
  const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  if (!accessible || accessible->text(QAccessible::Name) != QLatin1String(name))
    button->setAccessibleName(name);
}

}  // namespace

// --- frm1 ---------------------------------------------------------------------------------------

frm1::frm1(scsi::PassThroughFactory factory, QWidget* parent, CommandThread thread)
    // A fixed dialog-like window: no minimise or maximise button.
    : QMainWindow(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      monitor_(std::make_shared<CommandMonitor>()),
      factory_(
          WithCommandThread(BehindGate(watch_.Wrap(std::move(factory)), gate_), thread, monitor_)),
      aspi_(factory_()),
      ctx_{*aspi_, model_, *this} {
  commandThread_ = thread;
  Name(this, "frm1", "");
  setWindowIcon(resources::WindowIcon());
  setContextMenuPolicy(Qt::NoContextMenu);

  runDrag = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
  runPopup = [](QMenu& menu, const QPoint& globalPos) { menu.exec(globalPos); };
  runDialog = [](QDialog& dialog) { dialog.exec(); };

  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(TwipsRect(0, 0, 4980, 5880, this).size());
  setCentralWidget(client);

  toolbar_ = new QToolBar(client);
  Name(toolbar_, "Toolbar1", "Toolbar");
  toolbar_->setGeometry(TwipsRect(0, 0, 4980, 390, this));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);

  BuildMenus();
  BuildDriveMenu();
  BuildPanels(client);
  BuildList(client);
  setTabOrder(list_, panels_[1].picture);
  setTabOrder(panels_[1].picture, panels_[2].picture);
  list_->setFocus();  // the control the window opens with
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this) lastFocus_ = now;
  });

  QStatusBar* status = statusBar();
  Name(status, "StatusBar1", "Status bar");
  status->setSizeGripEnabled(false);
  activity_ = new ActivityBar(status);
  trayOut_ = new QLabel("Tray out", status);
  trayOut_->setObjectName("lblTrayOut");
  trayOut_->setAccessibleName("Tray out");
  trayOut_->setContentsMargins(6, 0, 6, 0);
  status->addPermanentWidget(trayOut_);
  trayOut_->setVisible(false);
  connect(monitor_.get(), &CommandMonitor::started, activity_,
          [this](int, int, const QByteArray& cdb) { activity_->Started(cdb); });
  connect(monitor_.get(), &CommandMonitor::finished, activity_,
          [this](int error) { activity_->Finished(error); });

  setFixedSize(client->width(),
               client->height() + menuBar()->sizeHint().height() + status->sizeHint().height());

  model_.List1.onRowsChanged = [this] { SyncRows(); };
  InstallSelectionRules(model_, LibraryIdentity.driveCount);
  model_.onChanged = [this] { SyncAll(); };
  SyncAll();
}

frm1::~frm1() {
  // The child widgets outlive the members; nothing they signal may reach the model any more.
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
  // The focusChanged connection comes from the application object and not from a child, so the
  // loop above misses it. Destroying the children can move the focus, and the handler would then
  // write to lastFocus_ after it is gone.
  disconnect(qApp, nullptr, this, nullptr);
  // These callbacks belong to the model but act on the window's widgets. Cleared, they cannot call
  // into a window that is being taken down.
  model_.List1.onRowsChanged = nullptr;
  model_.List1.onClick = nullptr;
  model_.onChanged = nullptr;
}

void frm1::BuildMenus() {
  QMenuBar* bar = menuBar();
  Name(bar, "menuBar", "Menu bar");

  auto menu = [&](const char* name, const char* caption) {
    QMenu* m = bar->addMenu(caption);
    Name(m, name, QString(caption).remove('&'));
    m->menuAction()->setObjectName(name);
    return m;
  };
  auto item = [&](QMenu* m, const char* name, const char* caption) {
    QAction* a = m->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  auto separator = [&](QMenu* m, const char* name) { m->addSeparator()->setObjectName(name); };

  QMenu* file = menu("mnuFile", "&File");
  QAction* exit = item(file, "mnuExit", "E&xit");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  connect(exit, &QAction::triggered, this, [this] { close(); });
  separator(file, "mnu_S1");
  QAction* about = item(file, "mnuAbout", "&About");
  about->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  connect(about, &QAction::triggered, this, Operation([this] { ShowAbout(); }, ""));

  // The drive panels' pop-up, never shown in the menu bar.
  mnuSend_ = menu("mnuSend", "Send");
  mnuSend_->menuAction()->setVisible(false);
  mnuSend_->setToolTipsVisible(true);
  mnuSendHome_ = item(mnuSend_, "mnuSendHome", "Send disk home");
  connect(mnuSendHome_, &QAction::triggered, this,
          Operation([this] { operations::SendDiskHome(ctx_); }, "returning a disk to its cell"));
  mnuMount_ = item(mnuSend_, "mnuMount", "&Mount");
  connect(mnuMount_, &QAction::triggered, this,
          Operation([this] { operations::ToggleMount(ctx_, model_.PopupDrive); }));

  QMenu* disk = menu("mnuDisk", "&Disk");
  mnuExport_ = item(disk, "mnuExport", "E&xport disk");
  connect(mnuExport_, &QAction::triggered, this,
          Operation([this] { operations::ExportDisk(ctx_); }, "exporting a disk"));
  mnuImport_ = item(disk, "mnuImport", "&Import Disk");
  connect(mnuImport_, &QAction::triggered, this,
          Operation([this] { operations::ImportDisk(ctx_); }, "importing a disk"));
  separator(disk, "mnu_S3");
  connect(item(disk, "mnuEjectAll", "Eject Tr&ay"), &QAction::triggered, this,
          Operation([this] { operations::MenuEjectAll(ctx_); }, "ejecting the tray"));
  connect(item(disk, "mnuEject1", "Eject &1 magazine"), &QAction::triggered, this,
          Operation([this] { operations::MenuEject1(ctx_); }, "ejecting one magazine"));
  connect(item(disk, "mnuEject2", "Eject &2 magazines"), &QAction::triggered, this,
          Operation([this] { operations::MenuEject2(ctx_); }, "ejecting two magazines"));
  // For a tray left out after a failed reload.
  connect(item(disk, "mnuLoadTray", "&Load Tray"), &QAction::triggered, this,
          Operation([this] { operations::LoadTray(ctx_); }, "loading the tray"));
  mnuEjectTray_ = {disk->findChild<QAction*>("mnuEjectAll"), disk->findChild<QAction*>("mnuEject1"),
                   disk->findChild<QAction*>("mnuEject2")};
  // From a label or a file name to the disk's row: Ctrl+F, then Ctrl+1 loads it.
  QAction* findDisk = item(disk, "mnuFindDisk", "&Find Disk...");
  findDisk->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  findDisk->setStatusTip("Find a disk by its label, UUID or a file on it");
  connect(findDisk, &QAction::triggered, this, [this] { FindDisk(); });
  // The way back after any doubt: the library read again. Their access keys leave Import's I
  // and Read Out's R alone.
  QAction* readInventory = item(disk, "mnuReadInventory", "Read I&nventory");
  readInventory->setShortcut(QKeySequence(Qt::Key_F5));
  readInventory->setStatusTip("Read again what the library holds");
  connect(readInventory, &QAction::triggered, this,
          Operation([this] { operations::MenuReadInventory(ctx_); }, "reading the inventory"));
  mnuReturnSlotDisk_ = item(disk, "mnuReturnSlotDisk", "Return &Slot Disk");
  mnuReturnSlotDisk_->setStatusTip("Return the disk in the import/export slot to its cell");
  connect(mnuReturnSlotDisk_, &QAction::triggered, this,
          Operation([this] { operations::ReturnSlotDisk(ctx_); }, "returning the slot's disk"));
#ifdef VINTREL_HAVE_READOUT
  separator(disk, "mnu_S4");
  connect(item(disk, "mnuReadOut", "&Read Out Disks..."), &QAction::triggered, this,
          // The read-out takes the library's lock for each of its steps, not for its length.
          Operation([this] { ReadOutDisks(); }));
#endif

  QMenu* options = menu("mnuOptions", "&Options");
  connect(item(options, "mnuDevInfo", "Device Information"), &QAction::triggered, this,
          Operation([this] { ShowHardwareInformation(); }, ""));
  connect(item(options, "mnuReport", "Save Diagnostic &Report..."), &QAction::triggered, this,
          Operation([this] { SaveDiagnosticReport(); }, ""));
  // Off by default: a walk of a large disk takes a while. Kept in the user's settings.
  mnuIndexContents_ = item(options, "mnuIndexContents", "Index Disk &Contents");
  mnuIndexContents_->setCheckable(true);
  mnuIndexContents_->setStatusTip("Also record the files of each disk that is identified");
  connect(mnuIndexContents_, &QAction::toggled, this, [this](bool on) {
    disks_.indexContents = on;
    if (settings_) settings_->setValue(kIndexContentsKey, on);
  });
  separator(options, "zMnuLine9");
  item(options, "mnuPrefs", "Preferences")->setEnabled(false);
}

void frm1::BuildDriveMenu() {
  auto* drive = new QMenu("D&rive", menuBar());
  drive->setToolTipsVisible(true);
  forms::Name(drive, "mnuDrive", "Drive");
  drive->menuAction()->setObjectName("mnuDrive");
  new RepeatedAccessKeys(drive);  // each drive's items carry the same access keys
  QAction* options = menuBar()->findChild<QMenu*>("mnuOptions")->menuAction();
  menuBar()->insertMenu(options, drive);

  // One action for the menu item and the toolbar button: the menu shows the caption, the button
  // its own text (the icon text), the tool tip and status tip text 6.
  auto shared = [&](const std::string& key, const QString& caption) {
    const ToolbarEntry* entry = nullptr;
    for (const ToolbarEntry& e : kToolbar)
      if (e.key && key == e.key) entry = &e;
    auto* action = new QAction(resources::ToolbarIcon(key), caption, this);
    action->setObjectName(Q(key));
    action->setIconText(entry->text14);
    action->setToolTip(entry->text6);
    action->setStatusTip(entry->text6);
    connect(
        action, &QAction::triggered, this,
        Operation([this, key] { operations::ToolbarButtonClick(ctx_, key); }, ToolbarDoing(key)));
    buttons_[key] = action;
    return action;
  };

  for (int n = 1; n <= inventory::kMaxDrives; ++n) {
    DriveActions& actions = driveActions_[static_cast<std::size_t>(n)];
    if (n > 1) {
      actions.separator = drive->addSeparator();
      actions.separator->setObjectName(Indexed("mnuDriveLine", n));
    }
    actions.load = drive->addAction(QString("&Load into Drive %1").arg(n));
    actions.load->setObjectName(Indexed("mnuLoad", n));
    actions.load->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + n)));
    actions.load->setStatusTip(QString("Load the selected disk into drive %1").arg(n));
    connect(actions.load, &QAction::triggered, this,
            Operation([this, n] { operations::DropOnDrive(ctx_, n); },
                      "loading a disk into drive " + std::to_string(n)));

    actions.sendHome = drive->addAction(QString("Send Drive %1 disk &home").arg(n));
    actions.sendHome->setObjectName(Indexed("mnuDriveHome", n));
    actions.sendHome->setStatusTip(QString("Return the disk in drive %1 to its cell").arg(n));
    connect(actions.sendHome, &QAction::triggered, this,
            Operation(
                [this, n] {
                  // As the panel's pop-up would: the send-home command works on PopupDrive.
                  model_.PopupDrive = static_cast<int16_t>(n);
                  operations::SendDiskHome(ctx_);
                },
                "returning the disk of drive " + std::to_string(n)));

    actions.mount = drive->addAction(QString("&Mount Drive %1 disk").arg(n));
    actions.mount->setObjectName(Indexed("mnuDriveMount", n));
    connect(actions.mount, &QAction::triggered, this,
            Operation([this, n] { operations::ToggleMount(ctx_, n); }));

    const std::string number = std::to_string(n);
    actions.eject = shared("eject" + number, QString("&Eject Drive %1").arg(n));
    actions.clean = shared("clean" + number, QString("&Clean Drive %1").arg(n));
    drive->addAction(actions.eject);
    drive->addAction(actions.clean);
  }
}

// Creates the frame, picture and label of each drive and connects the picture's signals with its
// drive number bound in. Texts, pixmaps and visibility are left to SyncPanels.
void frm1::BuildPanels(QWidget* client) {
  for (int n = 1; n <= inventory::kMaxDrives; ++n) {
    Panel& panel = panels_[static_cast<std::size_t>(n)];
    const QString caption = QString("Drive : %1 ").arg(n);
    panel.frame = new QGroupBox(caption, client);
    Name(panel.frame, Indexed("Frame1", n), caption.trimmed());
    panel.frame->setFont(SansFont(8.25, true));
    // Drive 1 takes 210 to 2430 twips and drive 2 takes 2520 to 4740, which leaves a gap of 90
    // between them in a client 4980 wide. A number other than 1 gets the second place, so a third
    // drive would need a place of its own.
    panel.frame->setGeometry(TwipsRect(n == 1 ? 210 : 2520, 525, 2220, 1275, this));

    panel.picture = new DrivePicture(n, panel.frame);
    panel.picture->setObjectName(Indexed("picDrive", n));
    panel.picture->setAccessibleDescription(Indexed("picDrive", n));
    // Sized to its 119 x 32 picture, with room for the one-pixel drag border around it.
    const QRect place = TwipsRect(210, 315, 1785, 480, this);
    panel.picture->setGeometry(place.adjusted(-1, -1, 1, 1));
    connect(panel.picture, &DrivePicture::dragOver, this, [this, n](int state) {
      // Only leaving (1) takes the border away; entering (0) and moving over (2) set it. The value
      // goes into the model and not to the widget, because SyncPanels sets the frame shape from
      // the model each time and would undo a direct change.
      model_.Drive(n).borderStyle = state == 1 ? 0 : 1;
      model_.Changed();
    });
    connect(panel.picture, &DrivePicture::dropped, this, [this, n] { Drop(n); });
    connect(panel.picture, &DrivePicture::mouseDown, this,
            [this, n](int button, const QPoint& pos) { PictureMouseDown(n, button, pos); });
    // The keyboard request takes the path of a right click, with a flag that lets the pop-up open
    // on its first item.
    connect(panel.picture, &DrivePicture::popupKey, this,
            [this, n](const QPoint& pos) { PictureMouseDown(n, kRightButton, pos, true); });

    panel.label = new QLabel(panel.frame);
    panel.label->setObjectName(Indexed("Label1", n));
    panel.label->setAccessibleDescription(Indexed("Label1", n));
    panel.label->setFont(SansFont(8.25, false));
    panel.label->setAlignment(Qt::AlignCenter);
    panel.label->setGeometry(TwipsRect(210, 840, 1800, 330, this));
  }
}

// Creates the cell list and connects both of its outputs: mouse moves that may become a drag, and
// selection changes that go to the model. The rows themselves come later, through SyncRows.
void frm1::BuildList(QWidget* client) {
  list_ = new CellListView(client);
  Name(list_, "List1", "Cell list");
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(9);
  list_->setFont(fixed);
  list_->setGeometry(TwipsRect(210, 1995, 4530, 3705, this));
  // The handler answers through the dragStarted reference, so it has to run before the signal's
  // emission returns. A queued call would answer too late.
  connect(
      list_, &CellListView::mouseMoved, this,
      [this](int buttons, int pressedRow, bool& dragStarted) {
        dragStarted = ListMouseMove(buttons, pressedRow);
      },
      Qt::DirectConnection);
  // The selection change, from a click or a key. Only a selected row counts: the view moves its
  // current item on its own when it gains focus. A view that shows no selected row any more acts
  // on none.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    // SyncRows and SyncSelection are changing the list themselves. Passing this on would send the
    // model's own state back to it as if the operator had chosen it.
    if (syncing_) return;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
      // The model still has a row selected while the view shows none, so the model is told. With
      // -1 on both sides there is nothing to do.
      if (model_.List1.ListIndex() != -1) SelectionShownEmpty(model_);
      return;
    }
    const int row = list_->row(selected.first());
    // A row the model already holds is not set again, so a repeated signal for it does not run the
    // selection rules another time.
    if (row != model_.List1.ListIndex()) model_.List1.SetListIndex(row);
  });
}

LoadResult frm1::Load() {
  // The first operation: a close request meanwhile waits for its end, as it would for a workflow.
  LoadResult result = LoadResult::kEnded;
  loading_ = true;
  // While the library takes its inventory the window's thread has time to spare.
  QTimer::singleShot(0, this, [] { PrepareMessageBoxes(); });
  // The library's lock is taken once the library is known (LibraryFound).
  Operate(
      [this, &result] {
        result = LoadMainWindow(*aspi_, model_, *this, *this);
        if (result == LoadResult::kReady && knowsDisks_) StartKnowingDisks();
      },
      "");
  loading_ = false;
  SayAgain();
  // From here on a unit attention is news: the library changed under the window.
  watch_.Arm(true);
  return result;
}

void frm1::FindDisk() {
  if (operating_ || ended_) return;
  if (!disks_.catalog) {
    MsgBox("There is no catalogue to search: disks are known only once loaded.", kStyleInformation,
           AppTitle);
    return;
  }
  FindDialog dialog(*disks_.catalog, disks_.library, this);
  runDialog(dialog);
  if (const auto cell = dialog.chosenCell(); cell && model_.List1.HasRow(*cell)) {
    model_.List1.SetListIndex(*cell);
    list_->setFocus();
    return;
  }
  RestoreFocus();
}

void frm1::SetCatalogue(catalog::Catalog* catalog,
                        std::function<catalog::LibraryKey()> libraryKey) {
  catalog_ = catalog;
  libraryKey_ = std::move(libraryKey);
  knowsDisks_ = true;
}

// The library is known now: its disks are read from the catalogue and the loaded drives probed.
void frm1::StartKnowingDisks() {
  disks_.catalog = nullptr;
  if (catalog_ && libraryKey_) {
    std::string error;
    if (const auto library = catalog_->Library(libraryKey_(), error)) {
      disks_.catalog = catalog_;
      disks_.library = *library;
    } else {
      std::fprintf(stderr, "vintrel: %s: %s\n", catalog_->Location().c_str(), error.c_str());
    }
  }
  ctx_.disks = &disks_;
  operations::IdentifyLoadedDisks(ctx_);
}

void frm1::RunShowing(const std::string& activity, const std::function<void()>& work) {
  if (commandThread_ == CommandThread::kWindow || !QCoreApplication::instance()) {
    work();
    return;
  }
  // The wait shows the library as the workflow has left it so far: a disk just loaded stands in
  // its drive's panel while the drive spins up, not only once the probe is over.
  SyncAll();
  activity_->Began({activity, ""});
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    // Wakes the window's thread from its wait for events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  {
    const InputBlocker blocker;
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  activity_->Finished(0);
  if (failure) std::rethrow_exception(failure);
}

// --- Model to widgets ---------------------------------------------------------------------------

void frm1::SyncRows() {
  const inventory::CellList& rows = model_.List1;

  const bool was = std::exchange(syncing_, true);
  // A re-read clears the rows and adds them again one by one once the library has answered: the
  // rows the list shows stay until the workflow has ended, so that a row that reads as before
  // raises no event for listeners.
  if (list_->count() > rows.ListCount() && !shrinkQueued_) {
    shrinkQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      if (!operating_) DropRowsBeyondModel();
    });
  }
  for (int r = 0; r < rows.ListCount(); ++r) {
    QListWidgetItem* item = list_->item(r);
    if (!item) {
      item = new QListWidgetItem;
      list_->addItem(item);
    }
    const QString text = Q(inventory::ShownRowText(model_, r));
    if (item->text() != text) {
      item->setText(text);
      AnnounceRowChange(r);
    }
    // What the catalogue knows of the row's disk, for the eye and for assistive tools.
    const QString details = Q(inventory::RowDetails(model_, r));
    if (item->toolTip() != details) {
      item->setToolTip(details);
      item->setData(Qt::AccessibleDescriptionRole, details);
    }
    if (item->data(Qt::UserRole) != QVariant(rows.ItemData(r)))
      item->setData(Qt::UserRole, rows.ItemData(r));
  }
  syncing_ = was;
  SyncSelection();
  SyncDriveMenu();
}

void frm1::DropRowsBeyondModel() {
  if (!std::exchange(shrinkQueued_, false)) return;
  const bool was = std::exchange(syncing_, true);
  while (list_->count() > model_.List1.ListCount()) delete list_->takeItem(list_->count() - 1);
  syncing_ = was;
  SyncSelection();
}

// Makes the view show the model's selected row. An index of -1, or one the list has no row for (5
// in a list of 5 rows, 0 to 4), clears both the selection and the current row.
void frm1::SyncSelection() {
  const bool was = std::exchange(syncing_, true);
  const int index = model_.List1.ListIndex();
  if (index < 0 || index >= list_->count()) {
    list_->clearSelection();
    list_->setCurrentRow(-1);
  } else if (list_->currentRow() != index || !list_->item(index)->isSelected()) {
    // Reached only when the row is not current or not selected. The second case matters: a row can
    // be current without being selected, as after a change of focus.
    list_->setCurrentRow(index);
  }
  syncing_ = was;
}

void frm1::SyncPanels() {
  for (int n = 1; n <= inventory::kMaxDrives; ++n) {
    const inventory::DrivePanel& drive = model_.Drive(n);
    Panel& panel = panels_[static_cast<std::size_t>(n)];
    panel.frame->setVisible(drive.frameVisible);
    panel.picture->setVisible(drive.pictureVisible);
    panel.picture->setPixmap(resources::LoadResPicture(drive.picture));
    panel.picture->setFrameShape(drive.borderStyle == 1 ? QFrame::Box : QFrame::NoFrame);
    panel.label->setText(Q(drive.caption));
    // The disk's block device and mounts, for the eye and for assistive tools; the description
    // begins with the control's name all the same.
    QString volume = Q(model_.volumes[static_cast<std::size_t>(n)].text);
    if (const QString held = Q(HeldDriveText(model_, n)); !held.isEmpty())
      volume = volume.isEmpty() ? held : held + ", " + volume;
    // The disk waits for its cell, out with the tray or left out of the library's report.
    if (inventory::HomeOutOfReach(model_, n)) {
      const bool reported = model_.List1.Reported(drive.HomeElement() - inventory::ELEMENT_OFFSET);
      const QString home = reported ? "home cell not available"
                                    : "home cell " + QString(inventory::kNotReportedDetails);
      volume = volume.isEmpty() ? home : home + ", " + volume;
    }
    const QString description =
        volume.isEmpty() ? Indexed("picDrive", n) : Indexed("picDrive", n) + ": " + volume;
    if (panel.picture->toolTip() != volume) panel.picture->setToolTip(volume);
    if (panel.picture->accessibleDescription() != description)
      panel.picture->setAccessibleDescription(description);
    SyncAccessibleNames(n);
  }
}

// Puts the panel's state into words, as the picture itself cannot be read aloud: "Drive 1: empty",
// or "loaded, disk from cell" with the label worked out from the home element less ELEMENT_OFFSET.
// A known home is tested first, since only then is there a cell to name. A label without text is
// called "Drive 1 label" so that it never goes nameless.
void frm1::SyncAccessibleNames(int n) {
  const inventory::DrivePanel& drive = model_.Drive(n);
  Panel& panel = panels_[static_cast<std::size_t>(n)];
  QString state = "empty";
  if (drive.HasKnownHome())
    state = "loaded, disk from cell " +
            Q(inventory::CellLabel(drive.HomeElement() - inventory::ELEMENT_OFFSET));
  else if (!drive.IsEmpty())
    state = "loaded, disk of no known cell";
  const QString pictureName = QString("Drive %1: %2").arg(n).arg(state);
  if (panel.picture->accessibleName() != pictureName) panel.picture->setAccessibleName(pictureName);
  const QString shown = Q(drive.caption).trimmed();
  const QString labelName = shown.isEmpty() ? QString("Drive %1 label").arg(n) : shown;
  if (panel.label->accessibleName() != labelName) panel.label->setAccessibleName(labelName);
}

// Announced once the model has settled: a row that a refresh rebuilds in steps (its cell, then the
// drive that holds its disk) is heard once, and not at all when it reads as before.
void frm1::AnnounceRowChange(int row) {
  pendingAnnouncements_.insert(row);
  if (std::exchange(announcementQueued_, true)) return;
  QTimer::singleShot(0, this, [this] {
    announcementQueued_ = false;
    for (const int r : std::exchange(pendingAnnouncements_, {})) {
      const QListWidgetItem* item = list_->item(r);
      if (!item) continue;
      if (announced_.size() <= static_cast<std::size_t>(r))
        announced_.resize(static_cast<std::size_t>(r) + 1);
      QString& heard = announced_[static_cast<std::size_t>(r)];
      if (heard == item->text()) continue;
      heard = item->text();
      QAccessibleEvent event(list_, QAccessible::NameChanged);
      event.setChild(r);
      QAccessible::updateAccessibility(&event);
    }
  });
}

void frm1::SyncDriveMenu() {
  const int16_t driveCount = LibraryIdentity.driveCount;
  for (int n = 1; n <= inventory::kMaxDrives; ++n) {
    DriveActions& actions = driveActions_[static_cast<std::size_t>(n)];
    // A drive without a panel has no commands either: not in the menu, not on the toolbar.
    const bool shown = model_.Drive(n).frameVisible;
    for (QAction* action : {actions.load, actions.sendHome, actions.eject, actions.clean})
      action->setVisible(shown);
    if (actions.separator) actions.separator->setVisible(shown);
    actions.load->setEnabled(CanLoadInto(model_, n, driveCount));
    actions.sendHome->setEnabled(CanSendHome(model_, n, driveCount));
    // A drive another program holds says so where its return would be.
    const QString held = Q(HeldDriveText(model_, n));
    const QString ejectTip = held.isEmpty() ? QString("Eject disk from drive %1").arg(n) : held;
    if (actions.eject->toolTip() != ejectTip) {
      actions.eject->setToolTip(ejectTip);
      actions.eject->setStatusTip(ejectTip);
    }
    actions.sendHome->setToolTip(held);
    actions.sendHome->setStatusTip(
        held.isEmpty() ? QString("Return the disk in drive %1 to its cell").arg(n) : held);
    const bool mounted = model_.volumes[static_cast<std::size_t>(n)].mounted;
    actions.mount->setVisible(shown && CanToggleMount(model_, n, driveCount));
    actions.mount->setText(
        QString(mounted ? "&Unmount Drive %1 disk" : "&Mount Drive %1 disk").arg(n));
    actions.mount->setStatusTip(QString(mounted ? "Unmount the file system of the disk in drive %1"
                                                : "Mount the file system of the disk in drive %1")
                                    .arg(n));
  }
  const int popup = model_.PopupDrive;
  const QString popupHeld = Q(HeldDriveText(model_, popup));
  mnuSendHome_->setToolTip(popupHeld);
  mnuSendHome_->setStatusTip(popupHeld);
  const bool popupMount = CanToggleMount(model_, popup, driveCount);
  mnuMount_->setVisible(popupMount);
  mnuMount_->setText(popupMount && model_.volumes[static_cast<std::size_t>(popup)].mounted
                         ? "&Unmount"
                         : "&Mount");
}

void frm1::SyncCommands() {
  for (const auto& [key, enabled] : model_.commands.buttons) {
    const auto button = buttons_.find(key);
    if (button != buttons_.end()) button->second->setEnabled(enabled);
  }
  mnuExport_->setEnabled(model_.commands.mnuExport);
  mnuImport_->setEnabled(model_.commands.mnuImport);
  mnuSendHome_->setEnabled(model_.commands.mnuSendHome);
  mnuReturnSlotDisk_->setEnabled(CanReturnSlotDisk(model_));
  for (QAction* eject : mnuEjectTray_)
    if (eject) eject->setEnabled(TrayCommandsEnabled(model_));
  if (trayOut_ && trayOut_->isHidden() == model_.trayOut) trayOut_->setVisible(model_.trayOut);
}

void frm1::SyncAll() {
  // Without rows after start-up (the cells could not be read) the list's place says how to read
  // them again.
  list_->SetEmptyText(model_.List1.ListCount() == 0 && !model_.caption.empty()
                          ? "The cells could not be read.\nDisk, Read Inventory (F5)\nreads "
                            "them again."
                          : QString());
  SyncPanels();
  SyncCommands();
  SyncDriveMenu();
  SyncSelection();
  // Set only when it changes: each new name is announced to assistive tools.
  if (!model_.caption.empty() && accessibleName() != Q(model_.caption)) {
    setWindowTitle(Q(model_.caption));
    setAccessibleName(Q(model_.caption));
  }
}

// --- Start-up pieces ----------------------------------------------------------------------------

void frm1::BuildToolbar() {
  for (const ToolbarEntry& entry : kToolbar) {
    if (!entry.key) {
      toolbar_->addSeparator();
      continue;
    }
    const std::string key = entry.key;
    if (const auto shared = buttons_.find(key); shared != buttons_.end()) {
      // The drive's eject and clean actions, already in the Drive menu.
      toolbar_->addAction(shared->second);
      if (QWidget* button = toolbar_->widgetForAction(shared->second))
        NameButton(button, entry.key, entry.text14);
      continue;
    }
    QAction* action = toolbar_->addAction(resources::ToolbarIcon(key), entry.text14);
    action->setObjectName(entry.key);
    action->setToolTip(entry.text6);
    action->setStatusTip(entry.text6);
    if (QWidget* button = toolbar_->widgetForAction(action))
      NameButton(button, entry.key, entry.text14);
    connect(
        action, &QAction::triggered, this,
        Operation([this, key] { operations::ToolbarButtonClick(ctx_, key); }, ToolbarDoing(key)));
    buttons_[key] = action;
  }
  SyncCommands();
}

void frm1::CenterMainWindow() {
  forms::CenterForm(*this);
}

// --- WindowServices -----------------------------------------------------------------------------

void frm1::ShowWaitWindow(const std::string& label) {
  if (!wait_) {
    wait_ = std::make_unique<Form4>();  // loading it centres it
    // The start-up's wait may be long (device time, a remote target, another program on the
    // library): the operator may give it up.
    if (loading_) wait_->OfferCancel([this] { CancelStartup(); });
  }
  wait_->SetLabel(Q(label));
  wait_->ShowAndRepaint();
}

// Destroys the window, so the next ShowWaitWindow builds a new one. Without an open window this
// does nothing.
void frm1::CloseWaitWindow() {
  wait_.reset();
}

void frm1::CancelStartup() {
  startupCancelled_ = true;
  gate_->Close();
  // A login to a remote target under way sends nothing: it ends at once.
  aspi_->GiveUpWaiting();
  if (!heldBoxes_)
    heldBoxes_ = SetMessageBoxHandler(
        [](const std::string&, int, const std::string&, BoxKind) { return kAnswerOk; });
}

void frm1::SayAgain() {
  if (heldBoxes_) SetMessageBoxHandler(*std::exchange(heldBoxes_, std::nullopt));
}

void frm1::ResumeCommands() {
  gate_->Open();
  SayAgain();
}

// Enabling sends an EnabledChange event, and changeEvent then gives the focus back to the control
// that had it.
void frm1::SetMainWindowEnabled(bool enabled) {
  setEnabled(enabled);
}

void frm1::RestoreFocus() {
  // lastFocus_ is a QPointer and turns null when its widget is deleted. A disabled window cannot
  // give a control the focus, so the attempt is left to the next event.
  if (!lastFocus_ || !isEnabled() || focusWidget() == lastFocus_) return;
  if (lastFocus_->isVisible() && lastFocus_->isEnabled())
    lastFocus_->setFocus(Qt::OtherFocusReason);
}

// The access is stored in the member first, and the context then gets a pointer to that member,
// which therefore has to live as long as the context is used.
void frm1::SetVolumeAccess(volumes::VolumeAccess access) {
  volumes_ = std::move(access);
  ctx_.volumes = &volumes_;
}

void frm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Back from the file manager or a terminal: the disks may have been mounted or unmounted. A
  // box or the wait window of a running workflow takes the activation and gives it back; the
  // workflow's end reads the volumes, not its middle.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !operating_ &&
      operations::RefreshVolumes(ctx_))
    SyncAll();
  // Disabling the window for a workflow took the focus away from its control; a box or the wait
  // window took the activation.
  if ((event->type() == QEvent::EnabledChange && isEnabled()) ||
      (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusWidget()))
    RestoreFocus();
}

void frm1::ShowHardwareInformation() {
  // The dialog is local and ends with this call, so runDialog must not return while it is still in
  // use.
  hwinfo::fStatus dialog(factory_(), this);
  runDialog(dialog);
}

void frm1::ReadOutDisks() {
#ifdef VINTREL_HAVE_READOUT
  ReadOutDialog dialog(model_, inventory::PanelCount(LibraryIdentity.driveCount), this);
  runDialog(dialog);
  if (dialog.result() != QDialog::Accepted) return;
  readout::ReadoutOptions options = dialog.Choices();
  options.identifier = readout::BagIdentifier(libraryOptions_);
  options.lock = lock_.get();
  if (const std::string why = readout::RefusalBeforeStart(options); !why.empty()) {
    MsgBox(why, kStyleExclamation, AppTitle);
    return;
  }
  dialog.ShowRunning();
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  const int selected = model_.List1.ListIndex();
  const readout::ReadoutSummary summary =
      readout::ReadOut(ctx_, options, dialog, dialog.cancelled());
  dialog.hide();
  operations::RefreshVolumes(ctx_);
  model_.List1.SetListIndex(-1);
  model_.List1.SetListIndex(selected);
  const bool whole = summary.stopped.empty() && !summary.cancelled &&
                     summary.Count(readout::DiskResult::kFailed) == 0 &&
                     summary.Count(readout::DiskResult::kNotReadable) == 0 &&
                     summary.Count(readout::DiskResult::kNotDone) == 0;
  MsgBox(ReadOutSummaryText(options.folder, summary), whole ? kStyleInformation : kStyleExclamation,
         AppTitle);
#endif
}

void frm1::SaveDiagnosticReport() {
  const QString path =
      askReportPath ? askReportPath()
                    : QFileDialog::getSaveFileName(this, "Save Diagnostic Report",
                                                   QDir::home().filePath("vintrel-report.txt"),
                                                   "Text files (*.txt);;All files (*)");
  if (path.isEmpty()) return;
  // Neither a file the program reads or writes, nor a FIFO or device that would hold the window.
  library::Options files = libraryOptions_;
  files.reportPath = path.toStdString();
  std::string refusal;
  const QFileInfo target(path);
  if (target.exists() && !target.isFile()) {
    refusal = "It is not a regular file";
  } else if (!library::FilesApart(files, refusal)) {
    refusal[0] = 'T';  // "The report file is the state file"
  }
  if (!refusal.empty()) {
    MsgBox("The report could not be written to " + Shown(path.toStdString()) + "." + kCrLf +
               refusal + ".",
           kStyleExclamation);
    return;
  }
  SetPointer(Pointer::Hourglass);
  const std::string report = hwinfo::DiagnosticReport(*factory_(), reportSource_);
  QFile file(path);
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(report.data(), static_cast<qint64>(report.size())) ==
                           static_cast<qint64>(report.size()) &&
                       file.flush();
  SetPointer(Pointer::Default);
  if (written) {
    // The file dialog has gone: without a word the operator cannot tell that anything was written.
    statusBar()->showMessage("Diagnostic report saved to " + QDir::toNativeSeparators(path),
                             kReportSavedMessageMs);
    return;
  }
  MsgBox("The report could not be written to " + path.toStdString() + "." + kCrLf +
             file.errorString().toStdString(),
         kStyleExclamation);
}

void frm1::EndApplication() {
  // Set before anything else: from here on Operate starts no further workflow and closeEvent
  // refuses to close, so the closing sequence does not run after a failure.
  ended_ = true;
  CloseWaitWindow();
  hide();
  // Leaves every running event loop; before the main loop runs, main sees ended() instead.
  QCoreApplication::exit(kEndedExitCode);
}

// --- Events -------------------------------------------------------------------------------------

bool frm1::ListMouseMove(int buttons, int pressedRow) {
  if (!CanStartDrag(model_, pressedRow, buttons)) return false;
  auto* drag = new QDrag(list_);
  auto* data = new QMimeData;
  data->setData(kDragMimeType, QByteArray());
  drag->setMimeData(data);
  const QPixmap icon = resources::DragIcon();
  drag->setPixmap(icon);
  const QSize size = icon.deviceIndependentSize().toSize();  // the @2x drawing has twice the pixels
  drag->setHotSpot(QPoint(size.width() / 2, size.height() / 2));
  dragging_ = true;
  runDrag(*drag);
  dragging_ = false;
  drag->deleteLater();
  // The drop's workflow runs from the window's own loop, outside the drag's.
  if (const int drive = std::exchange(dropAfterDrag_, 0))
    QMetaObject::invokeMethod(this,
                              Operation([this, drive] { operations::DropOnDrive(ctx_, drive); },
                                        "loading a disk into drive " + std::to_string(drive)),
                              Qt::QueuedConnection);
  return true;
}

void frm1::Drop(int drive) {
  if (dragging_) {
    dropAfterDrag_ = drive;
    return;
  }
  Operate([this, drive] { operations::DropOnDrive(ctx_, drive); },
          "loading a disk into drive " + std::to_string(drive));
}

void frm1::Operate(const std::function<void()>& workflow, const std::string& doing) {
  if (operating_ || ended_) return;
  operating_ = true;
  struct Counted {
    Counted() { ++windowsOperating; }
    ~Counted() { --windowsOperating; }
  } counted;
  // Another program on the library: this workflow waits for it, or nothing is sent.
  if (lock_ && !doing.empty() && !TakeLibrary(doing)) {
    operating_ = false;
    RestoreFocus();
    return;
  }
  if (lock_ && lock_->held()) RefreshSharing();
  // Another program changed the library while this one waited or looked away: what the operator
  // chose was chosen on an old picture. The library is read, the change said, and nothing sent.
  if (lock_ && lock_->held() && !following_ && !loading_) {
    const lock::Record record = lock_->Read();
    if (record.generation != generation_) {
      const std::string who = record.changedBy ? record.changedBy->program : "Another program";
      std::vector<std::string> said = operations::FollowOthers(ctx_, who);
      generation_ = record.generation;
      followPending_ = false;
      if (!said.empty()) {
        std::string line;
        for (const std::string& sentence : said) line += sentence + " ";
        statusBar()->showMessage(Q(line + "Nothing was sent: choose again."), kFollowMessageMs);
        ReleaseLibrary();
        operating_ = false;
        RestoreFocus();
        return;
      }
    }
  }
  std::array<std::string, inventory::kMaxDrives + 1> tags;
  for (int n = 1; n <= inventory::kMaxDrives; ++n)
    tags[static_cast<std::size_t>(n)] = model_.Drive(n).tag;
  // Nothing may leave through Qt's event handling, which cannot pass an exception on: the
  // workflow ends here, the window takes input again and the library is read again.
  try {
    workflow();
    // The library said it changed under the workflow: read again, and said, before others go.
    if (!ended_ && !loading_) operations::AfterAttention(ctx_, watch_.TakeAttention());
  } catch (const std::exception& e) {
    EndedUnexpectedly(e.what());
  } catch (...) {
    EndedUnexpectedly("an unknown exception");
  }
  ReleaseLibrary();
  // A drive whose disk this window moved is its own business again.
  if (!following_)
    for (int n = 1; n <= inventory::kMaxDrives; ++n)
      if (model_.Drive(n).tag != tags[static_cast<std::size_t>(n)])
        model_.loadedBy[static_cast<std::size_t>(n)].clear();
  operating_ = false;
  DropRowsBeyondModel();
  if (ended_) return;
  // What the workflow did to the drives may have changed their volumes.
  if (operations::RefreshVolumes(ctx_)) SyncAll();
  if (std::exchange(closeHeld_, false))
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
  else if (followPending_)
    QMetaObject::invokeMethod(this, &frm1::Follow, Qt::QueuedConnection);
}

// --- Other programs on the library ----------------------------------------------------------

bool frm1::LibraryFound() {
  if (!openLock) return true;
  std::string error;
  lock_ = openLock(*aspi_, error);
  if (!lock_) {
    if (!error.empty())
      std::fprintf(stderr, "vintrel: %s; going on without the lock other programs share\n",
                   error.c_str());
    return true;
  }
  // At start-up the wait window says who has the library; the start-up waits for it.
  const bool taken = lock_->Take("starting up", [this](const std::optional<lock::Holder>& holder,
                                                       std::chrono::milliseconds waited) {
    ShowWaitWindow(BusyText(holder, waited));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !ended_ && !startupCancelled_;
  });
  if (taken) RefreshSharing();
  WatchLibrary();
  return taken;
}

bool frm1::TrayLockedByOthers() {
  return lock_ && !lock_->OtherTrayHolders().empty();
}

std::string frm1::BusyText(const std::optional<lock::Holder>& holder,
                           std::chrono::milliseconds waited) {
  return "The library is busy" + (holder ? ": " + holder->Sentence() : std::string()) + " ... " +
         std::to_string(waited.count() / 1000) + " s";
}

bool frm1::TakeLibrary(const std::string& doing) {
  if (lock_->TryTake(doing)) return true;
  // Waits in the window's own loop, saying who holds the library and for how long; Escape or
  // the status bar's button gives up and nothing is sent.
  QStatusBar* bar = statusBar();
  auto* cancel = new QPushButton("Cancel", bar);
  cancel->setObjectName("cmdCancelWait");
  cancel->setAccessibleName("Cancel waiting for the library");
  bar->addPermanentWidget(cancel);
  cancel->show();
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  QEventLoop loop;
  bool taken = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  auto attempt = [&] {
    if (lock_->TryTake(doing)) {
      taken = true;
      loop.quit();
      return;
    }
    const QString busy =
        Q(BusyText(lock_->Read().holder, std::chrono::milliseconds(waited.elapsed())));
    bar->showMessage(busy);
    // The window is narrow: the whole sentence also where the pointer finds it.
    bar->setToolTip(busy);
  };
  connect(&poll, &QTimer::timeout, &loop, attempt);
  connect(cancel, &QPushButton::clicked, &loop, &QEventLoop::quit);
  connect(escape, &QShortcut::activated, &loop, &QEventLoop::quit);
  attempt();
  poll.start(kLockPollMs);
  if (!taken) loop.exec();
  poll.stop();
  delete escape;
  delete cancel;
  bar->clearMessage();
  bar->setToolTip(QString());
  if (!taken) bar->showMessage("Nothing was sent: the library was still busy.", kFollowMessageMs);
  return taken;
}

void frm1::ReleaseLibrary() {
  if (!lock_ || !lock_->held()) {
    watch_.TakeChanged();
    return;
  }
  lock_->Release(watch_.TakeChanged() || std::exchange(changedUnderUs_, false));
  // What this window did itself is no news to it.
  generation_ = lock_->Read().generation;
  // The tray lock this window keeps is recorded for the others as long as it keeps it.
  if (model_.trayLock != inventory::TrayLock::kReleased && !trayClaim_) {
    std::string error;
    trayClaim_ = lock_->HoldTray("", error);
  } else if (model_.trayLock == inventory::TrayLock::kReleased) {
    trayClaim_.reset();
  }
}

void frm1::RefreshSharing() {
  if (!lock_) return;
  const auto held = lock_->DrivesHeldByOthers();
  bool changed = false;
  for (int n = 1; n <= inventory::kMaxDrives; ++n) {
    const auto it = held.find(n);
    const std::string holder = it == held.end() ? std::string() : it->second.Name();
    auto& shown = model_.heldBy[static_cast<std::size_t>(n)];
    changed = changed || shown != holder;
    shown = holder;
  }
  model_.othersKeepTrayLocked = !lock_->OtherTrayHolders().empty();
  if (changed) {
    // The rules see the drives as they are held now.
    ApplySelectionRules(model_, LibraryIdentity.driveCount);
  }
}

void frm1::WatchLibrary() {
  generation_ = lock_->Read().generation;
  follower_ = new QFileSystemWatcher(this);
  follower_->addPath(Q(lock_->path()));
  // Claims come and go as files beside the lock file.
  follower_->addPath(QFileInfo(Q(lock_->path())).absolutePath());
  connect(follower_, &QFileSystemWatcher::fileChanged, this, [this] {
    if (!follower_->files().contains(Q(lock_->path()))) follower_->addPath(Q(lock_->path()));
    if (lock_->Read().generation != generation_) Follow();
  });
  connect(follower_, &QFileSystemWatcher::directoryChanged, this, [this] {
    if (operating_) return;
    RefreshSharing();
  });
}

void frm1::Follow() {
  if (!lock_ || ended_ || loading_) return;
  if (operating_ || QApplication::activeModalWidget() || windowsOperating > 0) {
    // After the operation, box or wait of the moment.
    followPending_ = true;
    if (!operating_) QTimer::singleShot(kLockPollMs, this, &frm1::Follow);
    return;
  }
  followPending_ = false;
  const lock::Record record = lock_->Read();
  if (record.generation == generation_) return;
  const std::string who = record.changedBy ? record.changedBy->program : "Another program";
  std::vector<std::string> said;
  following_ = true;
  Operate([this, &said, &who] { said = operations::FollowOthers(ctx_, who); },
          "reading the inventory");
  following_ = false;
  if (said.empty() && generation_ == record.generation) said = {who + " used the library."};
  std::string line;
  for (const std::string& sentence : said) line += (line.empty() ? "" : " ") + sentence;
  if (!line.empty()) statusBar()->showMessage(Q(line), kFollowMessageMs);
}

void frm1::EndedUnexpectedly(const std::string& reason) {
  CloseWaitWindow();
  SetMainWindowEnabled(true);
  SetPointer(Pointer::Default);
  MsgBox(std::string("The operation ended unexpectedly.") + kCrLf + reason, kStyleCritical);
  // Where the disks are is no longer known: at start-up nothing is shown yet, later the
  // inventory is read again.
  if (loading_)
    EndApplication();
  else
    operations::detail::RereadAfterFailure(ctx_);
}

void frm1::SetDurations(QSettings* settings) {
  activity_->SetDurations(settings);
  settings_ = settings;
  if (settings_) mnuIndexContents_->setChecked(settings_->value(kIndexContentsKey, false).toBool());
}

void frm1::PictureMouseDown(int drive, int button, const QPoint& globalPos, bool fromKeyboard) {
  if (!OpensPopup(model_, drive, button)) return;
  // A drive another program holds keeps its disk: the item stays, disabled, saying why.
  model_.commands.mnuSendHome = HeldDriveText(model_, drive).empty();
  model_.PopupDrive = static_cast<int16_t>(drive);
  model_.Changed();
  // From the keyboard the pop-up opens on its item, as the menu bar's menus do, so that Return
  // chooses it; under the mouse nothing is highlighted until the pointer moves onto it.
  mnuSend_->setActiveAction(fromKeyboard ? mnuSendHome_ : nullptr);
  // Choosing "Send disk home" triggers its action; dismissing the menu does nothing.
  runPopup(*mnuSend_, globalPos);
}

// Builds the box without showing it, so that a caller can look at it or run it. The caller owns
// it.
std::unique_ptr<QMessageBox> frm1::MakeAboutBox() {
  auto box = std::make_unique<QMessageBox>(this);
  box->setObjectName("About");
  box->setWindowTitle("About " + Q(DefaultTitle));
  box->setTextFormat(Qt::PlainText);
  box->setText(Q(DefaultTitle));
  box->setInformativeText(kCredits);
  box->setIconPixmap(windowIcon().pixmap(32, 32));
  box->setWindowIcon(windowIcon());
  box->setStandardButtons(QMessageBox::Ok);
  // Wide enough that the title bar shows the whole title.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    // A message box works out its own size and overrides a plain resize, so the width is forced
    // from inside: an invisible spacer of no height in a new last row, across all columns. The 160
    // pixels come on top of the title's text for the rest of the title bar.
    const int width = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

void frm1::ShowAbout() {
  const std::unique_ptr<QMessageBox> box = MakeAboutBox();
  runDialog(*box);
}

void frm1::CloseWithoutAsking() {
  // A workflow waits in a box or on the library: end after it, never in its middle. The
  // windows that only show something are closed, also when an operation opened them: it goes on
  // to its end. No command is under way while the pointer is the normal one.
  constexpr int kRetryMs = 200;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && !QApplication::overrideCursor() &&
      (modal->objectName() == "fStatus" || modal->objectName() == "About")) {
    modal->close();
    modal = nullptr;
  }
  // A box of the start-up (a failure, the tray lock's notice) has only OK: answering it lets the
  // start-up end the application or come to its end. Nobody may be there to answer it (a
  // session ending, a display without a screen).
  if (loading_ && qobject_cast<QMessageBox*>(modal)) {
    modal->close();
    modal = nullptr;
  }
  if (!isVisible() || operating_ || modal || QApplication::overrideCursor() || !isEnabled()) {
    QTimer::singleShot(kRetryMs, this, &frm1::CloseWithoutAsking);
    return;
  }
  closeWithoutAsking_ = true;
  close();
}

void frm1::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (ended_) return;
  if (operating_) {
    // Asked once the running operation has finished; a second request adds nothing.
    closeHeld_ = true;
    return;
  }
  bool confirmed = false;
  Operate(
      [&] {
        confirmed = closeWithoutAsking_ || operations::ConfirmClose();
        // The library only once the operator has said yes: the question may wait a long time.
        if (confirmed && lock_) confirmed = TakeLibrary("closing down");
        if (confirmed) {
          RefreshSharing();
          operations::ClosingSequence(ctx_);
        }
        closeHeld_ = false;  // a request during the closing sequence was this one
      },
      "");
  if (!confirmed) return;
  event->accept();
  QCoreApplication::quit();
}

}  // namespace vintrel::mainwindow
