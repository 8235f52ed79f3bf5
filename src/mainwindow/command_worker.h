#pragma once
// Commands off the window's thread. The decorator runs each command of the backend it wraps on a
// worker thread of its own; the window's thread waits in an event loop that paints and runs
// timers but delivers no user input to any window. The caller sees the same calls, in the same
// order, with the same answers: no workflow has to know.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "scsi/passthrough.h"

namespace vintrel::mainwindow {

// Where the windows' commands run.
enum class CommandThread {
  kWorker,  // a worker thread; the windows keep painting
  kWindow,  // the window's own thread, which blocks for each command
};

// Tells the windows when a command starts and ends, on the window's thread.
class CommandMonitor : public QObject {
  Q_OBJECT

 signals:
  void started(int hostAdapter, int scsiId, const QByteArray& cdb);
  void finished(int error);
};

// Eats every user input event (mouse, keys, wheel, touch, shortcuts, drags) of the whole
// application while it lives; paint events, timers and everything else pass. A window with the
// property "vintrel.inputDuringCommands" (the start-up's wait window with its Cancel) takes its
// own input all the same, as does such a modal window for the whole application.
class InputBlocker : public QObject {
 public:
  InputBlocker();
  ~InputBlocker() override;
  static bool IsUserInput(int eventType);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class WorkerPassThrough : public scsi::ForwardingPassThrough {
 public:
  WorkerPassThrough(std::unique_ptr<scsi::PassThrough> inner,
                    std::shared_ptr<CommandMonitor> monitor);
  ~WorkerPassThrough() override;

  // On the window's thread: the command on the worker, the window's events meanwhile. Called
  // from any other thread, or without an application: the command at once.
  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override;
  int AdapterCount() override;
  int HostAdapterMaxSCSIID() override;
  int HostAdapterSCSIID() override;
  std::string HostAdapterName() override;
  std::string ManagerDescription() override;
  int32_t MaxTransferLength() override;
  // On the window's thread: the whole series on the worker in one trip, straight on the backend,
  // the window's events meanwhile; the status bar waits for the library as for one command.
  void RunSeries(const std::function<void(scsi::PassThrough&)>& work) override;
  std::string UnreachableMessage() override;

 private:
  static bool OnWindowThread();
  // Runs `work` on the worker while the window's thread goes on with its events.
  void RunOnWorker(const std::function<void()>& work);
  template <typename Read>
  auto OffWindowThread(Read read) -> decltype(read()) {
    if (!OnWindowThread()) return read();
    decltype(read()) value{};
    RunOnWorker([&] { value = read(); });
    return value;
  }
  void Post(std::function<void()> job);
  void Serve();

  std::shared_ptr<CommandMonitor> monitor_;

  // The bus's facts, read once on the window's thread: the adapter count, and an adapter's ID
  // count and own ID together in one trip to the worker. A scan asks for them again and again;
  // they do not change while the program holds the bus.
  struct AdapterFacts {
    int maxScsiId = 0;
    int ownScsiId = 0;
  };
  const AdapterFacts& FactsOfAdapter();
  std::optional<int> adapterCount_;
  std::map<int16_t, AdapterFacts> adapterFacts_;

  // The worker: one job at a time, started with the first command.
  bool Done();

  // The longest the window's thread goes without its events while commands run: short, so that
  // a desktop's ping is answered within a couple of milliseconds even during a scan.
  static constexpr int kMaxPauseMs = 1;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;
  bool stopping_ = false;
  bool done_ = false;     // the job's command has answered
  bool pumping_ = false;  // the window's thread waits in its events for it
  bool running_ = false;  // on the window's thread: a job of RunOnWorker is under way
  std::condition_variable finished_;
  QElapsedTimer pumped_;  // since the window's thread last ran its events here
  std::thread thread_;
};

// Once closed, no command passes any more: a start-up given up sends nothing after the command
// under way, which still runs to its end. Shared by every instance of the windows' factory.
class CommandGate {
 public:
  void Close() { closed_ = true; }
  void Open() { closed_ = false; }
  bool closed() const { return closed_; }

 private:
  std::atomic<bool> closed_{false};
};

// Every instance of `base` behind `gate`: a command refused there answers scsi::error::kAborted
// without reaching the bus, and the bus reads answer no adapter.
scsi::PassThroughFactory BehindGate(scsi::PassThroughFactory base,
                                    std::shared_ptr<const CommandGate> gate);

// The windows' factory: every instance of `base` wrapped in the decorator (kWorker), or `base`
// itself (kWindow).
scsi::PassThroughFactory WithCommandThread(scsi::PassThroughFactory base, CommandThread thread,
                                           std::shared_ptr<CommandMonitor> monitor);

}  // namespace vintrel::mainwindow
