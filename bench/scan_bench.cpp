// The window's bus scan (FindLibrary) on the emulated library without device time, through the
// command worker as the window runs it and straight on the backend, in microseconds per SCSI ID
// of the scan. The library is left off the bus, so that every ID is asked.
//
//   scan_bench [ROUNDS]        (run it on the offscreen platform)

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "emulator/library.h"
#include "emulator/profile.h"
#include "library/identify.h"
#include "mainwindow/command_worker.h"

namespace {

double MicrosecondsPerId(const vintrel::scsi::PassThroughFactory& factory, int rounds) {
  auto aspi = factory();
  QElapsedTimer clock;
  clock.start();
  int ids = 0;
  for (int round = 0; round < rounds; ++round) {
    int16_t ha = 0, id = 0;
    vintrel::scsi::Bytes inquiry;
    vintrel::library::FindLibrary(ha, id, *aspi, inquiry);
    ids += 8 - 1;  // the adapter's own ID is passed over
  }
  return clock.nsecsElapsed() / 1e3 / ids;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string error;
  auto profile = vintrel::emulator::ParseProfile("time-scale = 0\nabsent = 5\n", "scan", error);
  if (!profile) {
    std::fprintf(stderr, "scan_bench: %s\n", error.c_str());
    return 1;
  }
  auto bus = std::make_shared<vintrel::emulator::EmulatedBus>(std::move(*profile));
  const auto base = vintrel::emulator::MakeEmulatorFactory(bus);
  const auto worker = vintrel::mainwindow::WithCommandThread(
      base, vintrel::mainwindow::CommandThread::kWorker,
      std::make_shared<vintrel::mainwindow::CommandMonitor>());
  std::printf("backend alone   %8.1f us per SCSI ID\n", MicrosecondsPerId(base, rounds));
  std::printf("through worker  %8.1f us per SCSI ID\n", MicrosecondsPerId(worker, rounds));
  return 0;
}
