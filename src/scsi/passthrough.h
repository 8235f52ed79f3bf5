#pragma once
// The one seam between the application and a SCSI bus. Every backend (the Linux SCSI-generic
// driver, the emulated library) and every decorator (the trace) implements this contract.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vintrel::scsi {

// A byte string: one character per byte, the character's code being the byte's value.
using Bytes = std::string;

// Error numbers an execute call answers; each backend adds its own.
constexpr int kErrorTimeout = 1000;
constexpr int kErrorCheckCondition = 1001;  // sense data then in SenseBuffer()
constexpr int kErrorUnknown = -1;           // the backend failed in a way it has no number for

// SCSI status bytes, as a target answers them.
namespace scsi_status {
constexpr int kGood = 0x00;
constexpr int kCheckCondition = 0x02;
constexpr int kBusy = 0x08;
constexpr int kReservationConflict = 0x18;
constexpr int kTaskSetFull = 0x28;
}  // namespace scsi_status

enum class DataPhase { None, In, Out };

// How long a command may take, chosen by the routine that builds it: a probe answers at once, a
// status read or change within a minute, a motion of the robot or the tray within minutes.
enum class TimeoutClass { Probe, Status, Motion };

// What the transport said about the last Transfer, beside its error number; kUnknown for
// what the backend cannot tell.
struct TransportStatus {
  static constexpr int kUnknown = -1;
  int scsiStatus = kUnknown;
  int hostStatus = kUnknown;
  int driverStatus = kUnknown;
  int residual = kUnknown;  // bytes of the data phase that were not transferred
};

// Order of a command: SetHostAdapter, SetSCSIID, SetCDBSize, SetCDB, SetTimeoutClass, one Transfer
// call, then SenseBuffer only after error 1001; Transport after any Transfer. The setters and
// the bus reads never fail.
//
// The base keeps the addressing, the CDB, the time-out class, the sense data and the transport
// status; a backend reads them and keeps the last two. A decorator forwards every call to the
// backend it wraps, the setters after keeping their values here.
class PassThrough {
 public:
  virtual ~PassThrough() = default;

  // Host adapter number from 0; also selects the adapter the bus reads describe.
  virtual void SetHostAdapter(int16_t hostAdapter) { hostAdapter_ = hostAdapter; }
  virtual void SetSCSIID(int16_t scsiId) { scsiId_ = scsiId; }
  virtual void SetCDBSize(int16_t size) { cdbSize_ = size; }  // 6 or 12
  virtual void SetCDB(const Bytes& cdb) { cdb_ = cdb; }       // CDBSize bytes
  virtual void SetTimeoutClass(TimeoutClass timeout) { timeout_ = timeout; }

  // One command, answering its error number (0 on success); never raises. `dataIn` receives the
  // data of DataPhase::In: exactly `length` bytes, zero-filled past what the device sent. For
  // DataPhase::Out the first `length` bytes of `dataOut` are sent.
  virtual int Transfer(DataPhase phase, const Bytes& dataOut, int length,
                       Bytes& dataIn) noexcept = 0;

  // Sense data of the last command that ended in CHECK CONDITION.
  virtual Bytes SenseBuffer() { return sense_; }
  virtual TransportStatus Transport() { return transport_; }

  // The bus, as the scan and the SCSI Bus page read it.
  virtual int AdapterCount() = 0;
  // For the selected adapter: how many target IDs to scan (IDs 0 to count - 1).
  virtual int HostAdapterMaxSCSIID() = 0;
  // The selected adapter's own SCSI ID.
  virtual int HostAdapterSCSIID() = 0;
  virtual std::string HostAdapterName() = 0;
  virtual std::string ManagerDescription() = 0;
  virtual int32_t MaxTransferLength() = 0;  // bytes
  // When the bus cannot be reached at all and the backend has told the user why (an iSCSI
  // session that could not be opened): that message, for a window to show in place of its own
  // "not found"; empty otherwise.
  virtual std::string UnreachableMessage() { return {}; }

  // Runs a series of short commands and bus reads (the scan) as one piece of work: `work` gets
  // the pass-through to send them through. Here that is this one; a front end that runs each
  // command elsewhere (the window's worker) runs the whole series there in one trip.
  virtual void RunSeries(const std::function<void(PassThrough&)>& work) { work(*this); }
  // From another thread, while a call may be under way: a wait that is no command (a login to a
  // remote target) ends at once and fails, and later ones fail at once, without a word. A command
  // on the bus is never cut short.
  virtual void GiveUpWaiting() {}

 protected:
  int16_t hostAdapter() const { return hostAdapter_; }
  int16_t scsiId() const { return scsiId_; }
  int16_t cdbSize() const { return cdbSize_; }
  TimeoutClass timeoutClass() const { return timeout_; }
  // The first CDBSize bytes of the CDB; shorter when the CDB given was.
  Bytes SizedCdb() const { return cdb_.substr(0, cdbSize_ > 0 ? std::size_t(cdbSize_) : 0); }

  void KeepSense(Bytes sense) { sense_ = std::move(sense); }
  // Sense data as a backend keeps it from the transport: shorter data padded with zeros to the
  // fixed format's 18 bytes, so that readers find the key, ASC and ASCQ where they look.
  static Bytes PaddedSense(Bytes sense) {
    constexpr std::size_t kMinSenseLength = 18;
    if (sense.size() < kMinSenseLength) sense.resize(kMinSenseLength, '\0');
    return sense;
  }
  void KeepTransport(const TransportStatus& transport) { transport_ = transport; }

 private:
  int16_t hostAdapter_ = 0;
  int16_t scsiId_ = 0;
  int16_t cdbSize_ = 0;
  Bytes cdb_;
  TimeoutClass timeout_ = TimeoutClass::Status;
  Bytes sense_;
  TransportStatus transport_;
};

// A decorator: keeps the setters' values in the base, hands every call on to the instance it
// wraps, and overrides what it adds (most often Transfer).
class ForwardingPassThrough : public PassThrough {
 public:
  explicit ForwardingPassThrough(std::unique_ptr<PassThrough> inner)
      : owned_(std::move(inner)), inner_(owned_.get()) {}
  // Borrows `inner`; the caller keeps it alive.
  explicit ForwardingPassThrough(PassThrough& inner) : inner_(&inner) {}

  void SetHostAdapter(int16_t hostAdapter) override {
    PassThrough::SetHostAdapter(hostAdapter);
    inner_->SetHostAdapter(hostAdapter);
  }
  void SetSCSIID(int16_t scsiId) override {
    PassThrough::SetSCSIID(scsiId);
    inner_->SetSCSIID(scsiId);
  }
  void SetCDBSize(int16_t size) override {
    PassThrough::SetCDBSize(size);
    inner_->SetCDBSize(size);
  }
  void SetCDB(const Bytes& cdb) override {
    PassThrough::SetCDB(cdb);
    inner_->SetCDB(cdb);
  }
  void SetTimeoutClass(TimeoutClass timeout) override {
    PassThrough::SetTimeoutClass(timeout);
    inner_->SetTimeoutClass(timeout);
  }
  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override {
    return inner_->Transfer(phase, dataOut, length, dataIn);
  }
  Bytes SenseBuffer() override { return inner_->SenseBuffer(); }
  TransportStatus Transport() override { return inner_->Transport(); }
  int AdapterCount() override { return inner_->AdapterCount(); }
  int HostAdapterMaxSCSIID() override { return inner_->HostAdapterMaxSCSIID(); }
  int HostAdapterSCSIID() override { return inner_->HostAdapterSCSIID(); }
  std::string HostAdapterName() override { return inner_->HostAdapterName(); }
  std::string ManagerDescription() override { return inner_->ManagerDescription(); }
  int32_t MaxTransferLength() override { return inner_->MaxTransferLength(); }
  std::string UnreachableMessage() override { return inner_->UnreachableMessage(); }
  void GiveUpWaiting() override { inner_->GiveUpWaiting(); }

 protected:
  PassThrough& inner() { return *inner_; }

 private:
  std::unique_ptr<PassThrough> owned_;
  PassThrough* inner_;
};

// Makes pass-through instances onto one bus: every window that needs one asks for its own.
using PassThroughFactory = std::function<std::unique_ptr<PassThrough>()>;

}  // namespace vintrel::scsi
