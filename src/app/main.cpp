#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/backend.h"
#include "app/options.h"
#include "mainwindow/main_window.h"
#include "mainwindow/qt_screen.h"
#include "resources/pictures.h"

int main(int argc, char** argv) {
  using namespace vintrel::app;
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
  vintrel::scsi::PassThroughFactory factory = MakePassThroughFactory(*options, error);
  if (!factory) {
    std::fprintf(stderr, "vintrel: %s\n", error.c_str());
    return kExitBadSetup;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("vintrel");
  QApplication::setApplicationVersion(VINTREL_VERSION);
  // The installed desktop entry's name, so that the desktop matches the window to its entry.
  QGuiApplication::setDesktopFileName(VINTREL_DESKTOP_ID);
  QApplication::setWindowIcon(vintrel::resources::WindowIcon());
  vintrel::mainwindow::InstallQtScreenHandlers();

  vintrel::mainwindow::frm1 window(std::move(factory));
  if (window.Load() == vintrel::mainwindow::LoadResult::kEnded)
    return vintrel::mainwindow::kEndedExitCode;
  window.show();
  return QApplication::exec();
}
