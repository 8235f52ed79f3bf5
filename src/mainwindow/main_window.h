#pragma once
// The main window frm1: toolbar, menus, the two drive panels and the cell list, bound to the
// inventory model; its load is the start-up of the whole application.

#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "common/screen.h"
#include "common/windows.h"
#include "hwinfo/report.h"
#include "inventory/model.h"
#include "library/options.h"
#include "library/watch.h"
#include "lock/library_lock.h"
#include "mainwindow/cell_list_view.h"
#include "mainwindow/command_worker.h"
#include "mainwindow/drive_picture.h"
#include "mainwindow/list_drag.h"
#include "mainwindow/startup.h"
#include "operations/workflows.h"
#include "scsi/passthrough.h"
#include "volumes/volumes.h"

class QDrag;
class QFileSystemWatcher;
class QMenu;
class QSettings;
class QToolBar;

namespace vintrel::mainwindow {

class ActivityBar;
class Form4;

// Exit code when the application was ended by a failure rather than by closing the window.
constexpr int kEndedExitCode = 1;

class frm1 : public QMainWindow, public WindowServices, public StartupWindow {
  Q_OBJECT

 public:
  // Takes the main window's own pass-through instance from the factory; the hardware
  // information dialog gets another one from it each time it opens. Every instance runs its
  // commands on `thread`.
  explicit frm1(scsi::PassThroughFactory factory, QWidget* parent = nullptr,
                CommandThread thread = CommandThread::kWorker);
  ~frm1() override;

  // The window's load: the whole start-up. kEnded when a failure ended the application.
  LoadResult Load();
  bool ended() const { return ended_; }

  inventory::MainModel& model() { return model_; }
  operations::AppContext& context() { return ctx_; }
  // Where the drives' disks show as block devices, and who mounts them; before Load. Without it
  // no block device is known.
  void SetVolumeAccess(volumes::VolumeAccess access);

  // The disk catalogue (not owned; none: disks are probed and shown for the run) and the
  // library as it knows it, asked once start-up has identified the library; before Load.
  // Without a call no disk is probed.
  void SetCatalogue(catalog::Catalog* catalog, std::function<catalog::LibraryKey()> libraryKey);

  // Where the status bar remembers each operation's duration on this library (not owned);
  // without it nothing is remembered.
  void SetDurations(QSettings* settings);

  // What the diagnostic report of the Options menu says of the program and its backend.
  void SetReportSource(hwinfo::ReportSource source) { reportSource_ = std::move(source); }
  // How the library is reached, for the name a read-out gives it in its bag.
  void SetLibraryOptions(library::Options options) { libraryOptions_ = std::move(options); }
  // Disk > Find Disk... (Ctrl+F): the dialog, then the chosen disk's row selected.
  void FindDisk();
  // Disk > Read Out Disks...: the choice, then the read-out with its progress, then its summary.
  void ReadOutDisks();
  // Options > Save Diagnostic Report...: asks for a file, then writes the report to it.
  void SaveDiagnosticReport();
  // The replaceable file question of the report (by default the save dialog); "" cancels.
  std::function<QString()> askReportPath;

  // The About dialog, not yet shown.
  std::unique_ptr<QMessageBox> MakeAboutBox();

  // What blocks in a nested event loop goes through these: by default the drag, the pop-up menu
  // and the dialog run to their end; a replacement may answer in the operator's place.
  std::function<void(QDrag& drag)> runDrag;
  std::function<void(QMenu& menu, const QPoint& globalPos)> runPopup;
  std::function<void(QDialog& dialog)> runDialog;

  // Opens the library's lock once the library is known (null with `error` empty: no other
  // program can reach it; with `error` set: the window goes on alone). Set before Load.
  std::function<std::unique_ptr<lock::LibraryLock>(scsi::PassThrough& aspi, std::string& error)>
      openLock;
  lock::LibraryLock* libraryLock() const { return lock_.get(); }

  // WindowServices
  void ShowWaitWindow(const std::string& label) override;
  void CloseWaitWindow() override;
  void SetMainWindowEnabled(bool enabled) override;
  void ShowHardwareInformation() override;
  void EndApplication() override;
  void RunShowing(const std::string& activity, const std::function<void()>& work) override;
  // StartupWindow
  void BuildToolbar() override;
  void CenterMainWindow() override;
  bool LibraryFound() override;
  bool TrayLockedByOthers() override;
  bool StartupCancelled() override { return startupCancelled_; }
  void ResumeCommands() override;

  Form4* waitWindow() const { return wait_.get(); }

  // The end asked for from outside (a termination signal: the session ends, Ctrl+C): the
  // closing sequence runs without the operator's confirmation, as soon as no workflow is under
  // way, and the application ends.
  void CloseWithoutAsking();

 protected:
  // Every close request: the operator confirms, then the closing sequence runs.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Panel {
    QGroupBox* frame = nullptr;
    DrivePicture* picture = nullptr;
    QLabel* label = nullptr;
  };

  hwinfo::ReportSource reportSource_;
  library::Options libraryOptions_;

  void StartKnowingDisks();
  void BuildMenus();
  void BuildPanels(QWidget* client);
  void BuildList(QWidget* client);

  // Model to widgets.
  void SyncRows();
  void DropRowsBeyondModel();
  void SyncPanels();
  void SyncCommands();
  void SyncSelection();
  void SyncAll();

  // The Drive menu: per drive panel its load and send-home items, and the eject and clean actions
  // it shares with the toolbar.
  struct DriveActions {
    QAction* load = nullptr;
    QAction* sendHome = nullptr;
    QAction* eject = nullptr;
    QAction* clean = nullptr;
    QAction* mount = nullptr;      // shown while the disk's block device is known
    QAction* separator = nullptr;  // before the drive's group; none for drive 1
  };
  void BuildDriveMenu();
  void SyncDriveMenu();
  // A panel's picture and label, each said only when it changes (that is what assistive tools
  // announce), and a row's new text.
  void SyncAccessibleNames(int drive);
  void AnnounceRowChange(int row);
  // Gives the keyboard focus back to the control that had it before a box or a workflow took it.
  void RestoreFocus();

  // Runs `workflow` as the one operation of the moment: nothing while another runs. Afterwards the
  // drives' volumes are read again, and a close request held meanwhile is asked.
  // `doing` says what it does to other programs on the library, which it takes for its length;
  // an operation that sends nothing, or only reads while the operator looks, passes "".
  void Operate(const std::function<void()>& workflow,
               const std::string& doing = "using the library");
  template <typename Workflow>
  auto Operation(Workflow workflow, std::string doing = "using the library") {
    return [this, workflow, doing] { Operate(workflow, doing); };
  }

  // The library's lock: taken for an operation, waiting in the status bar for another program
  // (false when the operator gave up); let go after it, the generation raised when it changed
  // the library.
  bool TakeLibrary(const std::string& doing);
  void ReleaseLibrary();
  static std::string BusyText(const std::optional<lock::Holder>& holder,
                              std::chrono::milliseconds waited);
  // Who holds the drives and the tray lock, into the model.
  void RefreshSharing();
  // Follows the lock file: another program's change is read and said in the status bar.
  void WatchLibrary();
  void Follow();
  void Drop(int drive);
  // An exception ended the operation: says so and puts the window and the model right.
  void EndedUnexpectedly(const std::string& reason);

  bool ListMouseMove(int buttons, int pressedRow);
  void PictureMouseDown(int drive, int button, const QPoint& globalPos, bool fromKeyboard = false);
  void ShowAbout();

  bool closeWithoutAsking_ = false;

  library::LibraryWatch watch_;  // wraps every pass-through instance
  std::unique_ptr<lock::LibraryLock> lock_;
  std::unique_ptr<lock::Claim> trayClaim_;  // while this window keeps the tray locked
  QFileSystemWatcher* follower_ = nullptr;
  uint64_t generation_ = 0;  // the lock file's generation this window has followed
  bool followPending_ = false;
  bool following_ = false;  // the operation of the moment reads what another program did
  bool changedUnderUs_ = false;
  std::shared_ptr<CommandMonitor> monitor_;
  // Closed by the start-up's Cancel: nothing is sent after the command under way.
  std::shared_ptr<CommandGate> gate_ = std::make_shared<CommandGate>();
  bool startupCancelled_ = false;
  // A start-up given up says nothing more: what the refusal of its next command would say is
  // not shown. Held here until the release of the tray lock, whose failure is said.
  std::optional<MessageBoxHandler> heldBoxes_;
  void CancelStartup();
  void SayAgain();
  scsi::PassThroughFactory factory_;
  std::unique_ptr<scsi::PassThrough> aspi_;
  inventory::MainModel model_;
  operations::AppContext ctx_;
  operations::DiskKnowledge disks_;
  bool knowsDisks_ = false;
  catalog::Catalog* catalog_ = nullptr;
  std::function<catalog::LibraryKey()> libraryKey_;
  CommandThread commandThread_ = CommandThread::kWorker;
  std::unique_ptr<Form4> wait_;
  bool ended_ = false;
  bool syncing_ = false;       // widgets being brought in line with the model
  bool shrinkQueued_ = false;  // rows beyond the model's wait for the event loop
  // Rows whose name listeners have yet to hear, and what they heard last of each row.
  std::set<int> pendingAnnouncements_;
  bool announcementQueued_ = false;
  std::vector<QString> announced_;
  bool operating_ = false;
  bool loading_ = false;  // the start-up runs
  bool closeHeld_ = false;
  bool dragging_ = false;  // the list's drag is running
  int dropAfterDrag_ = 0;  // the drive a row was dropped on during the drag
  ActivityBar* activity_ = nullptr;

  QToolBar* toolbar_ = nullptr;
  std::map<std::string, QAction*> buttons_;
  QMenu* mnuSend_ = nullptr;
  QAction* mnuExport_ = nullptr;
  QAction* mnuImport_ = nullptr;
  QAction* mnuSendHome_ = nullptr;
  QAction* mnuMount_ = nullptr;  // in the pop-up, for PopupDrive
  QAction* mnuIndexContents_ = nullptr;
  QSettings* settings_ = nullptr;  // not owned
  QAction* mnuReturnSlotDisk_ = nullptr;
  std::array<QAction*, 3> mnuEjectTray_{};  // the whole tray, one and two magazines
  QLabel* trayOut_ = nullptr;               // the status bar's "Tray out", while it is
  volumes::VolumeAccess volumes_;
  std::array<Panel, inventory::kMaxDrives + 1> panels_{};  // 1 and 2
  CellListView* list_ = nullptr;
  std::array<DriveActions, inventory::kMaxDrives + 1> driveActions_{};  // 1 and 2
  QPointer<QWidget> lastFocus_;  // the control of this window that had the focus last
};

}  // namespace vintrel::mainwindow
