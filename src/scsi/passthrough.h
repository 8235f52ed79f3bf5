#pragma once
// The one seam between the application and a SCSI bus. Every backend (the Linux SCSI-generic
// driver, the emulated library, the trace decorator) implements this contract.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vintrel::scsi {

// A byte string: one character per byte, the character's code being the byte's value.
using Bytes = std::string;

// Error numbers an execute call raises.
constexpr int kErrorTimeout = 1000;
constexpr int kErrorCheckCondition = 1001;  // sense data then in SenseBuffer()

// Raised by the execute calls; caught by the command routines and nowhere else.
class PassThroughError : public std::runtime_error {
 public:
  explicit PassThroughError(int number)
      : std::runtime_error("SCSI pass-through error " + std::to_string(number)), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

enum class DataPhase { None, In, Out };

// Order of a command: SetHostAdapter, SetSCSIID, SetCDBSize, SetCDB, one execute call, then
// SenseBuffer only after error 1001. The setters and the bus reads never fail.
class PassThrough {
 public:
  virtual ~PassThrough() = default;

  // Host adapter number from 0; also selects the adapter the bus reads describe.
  virtual void SetHostAdapter(int16_t hostAdapter) = 0;
  virtual void SetSCSIID(int16_t scsiId) = 0;
  virtual void SetCDBSize(int16_t size) = 0;  // 6 or 12
  virtual void SetCDB(const Bytes& cdb) = 0;  // CDBSize bytes

  // Each succeeds or throws PassThroughError.
  virtual void Execute() = 0;
  // Returns exactly `length` bytes, zero-filled past what the device sent.
  virtual Bytes ExecuteIn(int length) = 0;
  // Sends the first `length` bytes of `data`.
  virtual void ExecuteOut(const Bytes& data, int length) = 0;

  // The three execute calls in one, answering the error number (0 on success) instead of raising
  // it; `dataIn` receives the data of DataPhase::In. The command routines use it, so that a
  // common failure (an absent target during the bus scan) costs no exception. By default it
  // calls the execute methods; a backend may answer directly.
  virtual int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept;

  // Sense data of the last command that ended in CHECK CONDITION.
  virtual Bytes SenseBuffer() = 0;

  // The bus, as the scan and the SCSI Bus page read it.
  virtual int AdapterCount() = 0;
  // For the selected adapter: how many target IDs to scan (IDs 0 to count - 1).
  virtual int HostAdapterMaxSCSIID() = 0;
  // The selected adapter's own SCSI ID.
  virtual int HostAdapterSCSIID() = 0;
  virtual std::string HostAdapterName() = 0;
  virtual std::string ManagerDescription() = 0;
  virtual int32_t MaxTransferLength() = 0;  // bytes
};

// A backend that answers Transfer directly; its execute calls raise what Transfer answers.
class DirectPassThrough : public PassThrough {
 public:
  void Execute() override;
  Bytes ExecuteIn(int length) override;
  void ExecuteOut(const Bytes& data, int length) override;
  int Transfer(DataPhase phase, const Bytes& dataOut, int length,
               Bytes& dataIn) noexcept override = 0;
};

}  // namespace vintrel::scsi
