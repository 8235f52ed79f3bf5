#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "emulator/library.h"
#include "library/backend.h"
#include "library/disk_catalog.h"
#include "library/sharing.h"
#include "mainwindow/main_window.h"
#include "mainwindow/qt_screen.h"
#ifdef VINTREL_HAVE_UDISKS
#include "mainwindow/udisks_mounter.h"
#endif
#include "resources/pictures.h"

namespace {

#ifdef _WIN32
// Windows ends a program with windows through its window messages, which Qt turns into the
// window's close request; there are no signals to catch.
void EndOnTerminationSignals(vintrel::mainwindow::frm1&) {}
#else
// A termination signal reaches the event loop through a pipe: the handler only writes a byte.
int terminationPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM (the session ends), SIGINT (Ctrl+C in a terminal), SIGHUP (the terminal closes) end
// the application through its closing sequence, so that the disks go home and the tray is
// unlocked.
void EndOnTerminationSignals(vintrel::mainwindow::frm1& window) {
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char byte;
    while (::read(terminationPipe[0], &byte, 1) > 0) {
    }
    // The emulated library's device time does not hold up the close.
    vintrel::emulator::EndDeviceTime();
    window.CloseWithoutAsking();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
#endif

// Qt's messages while it starts its platform, held back: a platform it cannot start ends the
// program with one line and exit code 2 rather than Qt's abort; otherwise they are told after.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<HeldMessage> heldMessages;

void HoldPlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr,
                 "vintrel: no display: Qt cannot start its platform; set DISPLAY or use "
                 "-platform offscreen\n");
    std::fflush(stderr);
    std::_Exit(vintrel::app::kExitBadSetup);
  }
  heldMessages.push_back({type, context.category ? context.category : "", text});
}

void TellHeldMessages() {
  qInstallMessageHandler(nullptr);
  for (const HeldMessage& message : heldMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
  heldMessages.clear();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vintrel::app;
  using namespace vintrel::library;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = ParseOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "vintrel: %s\n%s", error.c_str(), HelpHint().c_str());
    return kExitBadSetup;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (options->version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitOk;
  }
  // Qt aborts with a core dump when it finds no display: said first, in one line.
  if (LacksDisplay(args, [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
      })) {
    std::fprintf(stderr, "vintrel: %s\n", kNoDisplayText);
    return kExitBadSetup;
  }
  Backend backend = MakeBackend(*options, error);
  if (!backend.factory) {
    std::fprintf(stderr, "vintrel: %s\n", error.c_str());
    return backend.failed ? kExitFailure : kExitBadSetup;
  }

  qInstallMessageHandler(HoldPlatformMessage);
  QApplication app(argc, argv);
  TellHeldMessages();
  QApplication::setApplicationName("vintrel");
  QApplication::setApplicationVersion(VINTREL_VERSION);
  // The installed desktop entry's name, so that the desktop matches the window to its entry.
  QGuiApplication::setDesktopFileName(VINTREL_DESKTOP_ID);
  QApplication::setWindowIcon(vintrel::resources::WindowIcon());
  vintrel::mainwindow::InstallQtScreenHandlers();

  // Before the window, which keeps a pointer to it: destroyed after it.
  // ~/.config/vintrel/vintrel.conf: how long each operation took on each library, nothing else.
  // The emulated library answers with the real library's name at whatever pace its profile sets,
  // so its durations stay in a file of this run alone and never skew a real library's estimate.
  QTemporaryDir emulatedSettings;
  std::unique_ptr<QSettings> durations =
      options->simulate ? std::make_unique<QSettings>(emulatedSettings.filePath("durations.ini"),
                                                      QSettings::IniFormat)
                        : std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                      "vintrel", "vintrel");
#ifdef VINTREL_HAVE_UDISKS
  vintrel::mainwindow::UDisksMounter mounter(QDBusConnection::systemBus());
#endif
  // Before the window, which keeps a pointer to it. A catalogue that cannot serve is named once;
  // the program goes on without one.
  std::string catalogProblem;
  const std::unique_ptr<vintrel::catalog::Catalog> catalog =
      OpenCatalogFor(*options, catalogProblem);
  if (!catalog && !catalogProblem.empty())
    std::fprintf(stderr, "vintrel: %s; going on without a catalogue\n", catalogProblem.c_str());
  vintrel::mainwindow::frm1 window(std::move(backend.factory));
#ifdef VINTREL_HAVE_UDISKS
  window.SetVolumeAccess(
      vintrel::volumes::VolumeAccess(std::move(backend.driveDevices), {}, &mounter));
#endif
  window.SetLibraryOptions(*options);
  const vintrel::library::Options lockOptions = *options;
  window.openLock = [lockOptions](vintrel::scsi::PassThrough&, std::string& lockError) {
    return vintrel::library::OpenLibraryLock(lockOptions, "vintrel", lockError);
  };
  window.SetCatalogue(catalog.get(), [&options] { return LibraryKeyFor(*options); });
  window.SetReportSource({std::string("vintrel ") + VINTREL_VERSION, BackendDescription(*options),
                          options->tracePath});
  EndOnTerminationSignals(window);
  window.SetDurations(durations.get());
  if (window.Load() == vintrel::mainwindow::LoadResult::kEnded)
    return vintrel::mainwindow::kEndedExitCode;
  window.show();
  const int code = QApplication::exec();
  // The state file was named when its write failed; what the library did is not kept.
  return code == kExitOk && !backend.unsavedState().empty() ? kExitFailure : code;
}
