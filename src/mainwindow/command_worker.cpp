#include "mainwindow/command_worker.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cassert>
#include <chrono>

#include "scsi/results.h"

namespace vintrel::mainwindow {

// --- InputBlocker -------------------------------------------------------------------------------

InputBlocker::InputBlocker() {
  // A filter on the application object sees events before the filters and handlers of their
  // receivers do, so one filter covers all windows.
  QCoreApplication::instance()->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
  QCoreApplication::instance()->removeEventFilter(this);
}

bool InputBlocker::IsUserInput(int eventType) {
  switch (static_cast<QEvent::Type>(eventType)) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr const char* kInputDuringCommands = "vintrel.inputDuringCommands";

// The top-level widget an event is for: a widget's window, a shortcut's or action's widget, or the
// widget of a window-system window (keys reach the QWindow before the widget that has the focus).
const QWidget* WindowOf(QObject* watched) {
  for (QObject* object = watched; object; object = object->parent())
    if (const auto* widget = qobject_cast<QWidget*>(object)) return widget->window();
  if (const auto* window = qobject_cast<QWindow*>(watched))
    for (const QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == window) return top;
  return nullptr;
}

}  // namespace

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
  if (!IsUserInput(event->type())) return false;
  // A modal window that asks for it (the read-out's progress, whose Cancel must be heard while
  // the robot moves) takes input; nothing else can, being behind it.
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal) return !modal->property(kInputDuringCommands).toBool();
  // Without a modal window, a window that asks for it takes its own input.
  const QWidget* window = WindowOf(watched);
  return !(window && window->property(kInputDuringCommands).toBool());
}

// --- WorkerPassThrough --------------------------------------------------------------------------

WorkerPassThrough::WorkerPassThrough(std::unique_ptr<scsi::PassThrough> inner,
                                     std::shared_ptr<CommandMonitor> monitor)
    : ForwardingPassThrough(std::move(inner)), monitor_(std::move(monitor)) {}

WorkerPassThrough::~WorkerPassThrough() {
  {
    // Set under the lock, so that the worker cannot check its condition, miss the change and then
    // sleep through the notification.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // No thread exists if no job was ever posted. The join comes before the members and the wrapped
  // backend are destroyed, since the worker uses them.
  if (thread_.joinable()) thread_.join();
}

void WorkerPassThrough::Post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    // The job is stored before the thread starts, so the first wait in Serve finds it at once.
    if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  }
  wake_.notify_one();
}

bool WorkerPassThrough::Done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void WorkerPassThrough::Serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition covers spurious wake-ups and a job posted before the worker began to wait.
      wake_.wait(lock, [this] { return stopping_ || job_; });
      // Reached without a job only when stopping, so a job still in the slot is run before the
      // thread ends.
      if (!job_) return;
      // Emptying the slot makes the next round wait instead of running the same job again.
      job = std::exchange(job_, nullptr);
    }
    // Run without the lock, because the job from RunOnWorker takes mutex_ itself at its end.
    job();
  }
}

bool WorkerPassThrough::OnWindowThread() {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application there are no events to run, so the answer is false and the caller does
  // the work itself.
  return app && QThread::currentThread() == app->thread();
}

int WorkerPassThrough::Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
                                scsi::Bytes& dataIn) noexcept {
  if (!OnWindowThread()) return inner().Transfer(phase, dataOut, length, dataIn);

  const scsi::Bytes cdb = SizedCdb();
  if (monitor_)
    emit monitor_->started(hostAdapter(), scsiId(),
                           QByteArray(cdb.data(), static_cast<qsizetype>(cdb.size())));
  int result = 0;
  // The lambda may refer to locals and parameters because RunOnWorker returns only after the work
  // is done.
  RunOnWorker([&] { result = inner().Transfer(phase, dataOut, length, dataIn); });
  if (monitor_) emit monitor_->finished(result);
  return result;
}

// The bus reads may reach the device too (a backend that logs in at its first use), so they take
// the worker's way as well; they say nothing in the status bar.
int WorkerPassThrough::AdapterCount() {
  if (!OnWindowThread()) return inner().AdapterCount();
  if (!adapterCount_) adapterCount_ = OffWindowThread([this] { return inner().AdapterCount(); });
  return *adapterCount_;
}
const WorkerPassThrough::AdapterFacts& WorkerPassThrough::FactsOfAdapter() {
  const int16_t adapter = hostAdapter();
  auto it = adapterFacts_.find(adapter);
  if (it == adapterFacts_.end()) {
    AdapterFacts facts;
    RunOnWorker([&] { facts = {inner().HostAdapterMaxSCSIID(), inner().HostAdapterSCSIID()}; });
    it = adapterFacts_.emplace(adapter, facts).first;
  }
  return it->second;
}
int WorkerPassThrough::HostAdapterMaxSCSIID() {
  if (!OnWindowThread()) return inner().HostAdapterMaxSCSIID();
  return FactsOfAdapter().maxScsiId;
}
int WorkerPassThrough::HostAdapterSCSIID() {
  if (!OnWindowThread()) return inner().HostAdapterSCSIID();
  return FactsOfAdapter().ownScsiId;
}
std::string WorkerPassThrough::HostAdapterName() {
  return OffWindowThread([this] { return inner().HostAdapterName(); });
}
std::string WorkerPassThrough::UnreachableMessage() {
  return OffWindowThread([this] { return inner().UnreachableMessage(); });
}
std::string WorkerPassThrough::ManagerDescription() {
  return OffWindowThread([this] { return inner().ManagerDescription(); });
}
int32_t WorkerPassThrough::MaxTransferLength() {
  return OffWindowThread([this] { return inner().MaxTransferLength(); });
}

void WorkerPassThrough::RunSeries(const std::function<void(scsi::PassThrough&)>& work) {
  if (!OnWindowThread()) {
    work(*this);
    return;
  }
  if (monitor_) emit monitor_->started(hostAdapter(), scsiId(), QByteArray());
  RunOnWorker([&] { work(inner()); });
  if (monitor_) emit monitor_->finished(0);
}

void WorkerPassThrough::RunOnWorker(const std::function<void()>& work) {
  // One job at a time: the window's one operation of the moment (frm1::Operate) and the input
  // held off below keep a second command from starting in this one's events, which would
  // overwrite its job and its answer.
  assert(!running_ && "a command started while another waited on the same instance");
  running_ = true;
  Post([&] {
    work();
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    finished_.notify_one();
    // Wakes the window's thread if it waits in its events; the loop below sees done_.
    if (pumping_)
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  // Work that is done within what is left of a short pause costs no round of events: the
  // probes of the bus scan come and go without it, the window still paints every kMaxPause.
  if (!pumped_.isValid()) pumped_.start();
  const qint64 used = pumped_.elapsed();
  bool waiting = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (used < kMaxPauseMs)
      finished_.wait_for(lock, std::chrono::milliseconds(kMaxPauseMs - used),
                         [this] { return done_; });
    waiting = pumping_ = !done_;
  }
  if (waiting || used >= kMaxPauseMs) {
    const InputBlocker blocker;
    // Not an event loop of its own: an application that is quitting would leave that at once.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!Done())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    pumped_.start();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  done_ = pumping_ = false;
  running_ = false;
}

namespace {

class GatedPassThrough : public scsi::ForwardingPassThrough {
 public:
  GatedPassThrough(std::unique_ptr<scsi::PassThrough> inner,
                   std::shared_ptr<const CommandGate> gate)
      : ForwardingPassThrough(std::move(inner)), gate_(std::move(gate)) {}

  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override {
    if (gate_->closed()) {
      dataIn.clear();
      return scsi::error::kAborted;
    }
    return inner().Transfer(phase, dataOut, length, dataIn);
  }
  // The first bus read may log in to a remote target: not once the gate is closed.
  int AdapterCount() override { return gate_->closed() ? 0 : inner().AdapterCount(); }

 private:
  std::shared_ptr<const CommandGate> gate_;
};

}  // namespace

scsi::PassThroughFactory BehindGate(scsi::PassThroughFactory base,
                                    std::shared_ptr<const CommandGate> gate) {
  if (!base) return base;
  return [base, gate]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<GatedPassThrough>(base(), gate);
  };
}

scsi::PassThroughFactory WithCommandThread(scsi::PassThroughFactory base, CommandThread thread,
                                           std::shared_ptr<CommandMonitor> monitor) {
  // An empty factory is handed back as it is, so the caller can still tell that it is empty.
  if (thread == CommandThread::kWindow || !base) return base;
  // Captured by value, as the factory may be called long after this function returns. Each call
  // makes a wrapper with its own worker thread.
  return [base, monitor]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<WorkerPassThrough>(base(), monitor);
  };
}

}  // namespace vintrel::mainwindow
