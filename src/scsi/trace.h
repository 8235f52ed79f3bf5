#pragma once
// A pass-through decorator that writes one line per execute call, flushed at once:
//   HA:ID CDB [| OUT] => ok | timeout | check SENSE | error N [(DETAIL)]
// DETAIL names what the transport reported beside the error number, where the backend knows it
// and it is not zero: "status 0xSS" (SCSI status), "host 0xHH", "driver 0xDD", joined by ", ";
// e.g. "error 1008 (host 0x07)".

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

// The trace's file, shared by every decorator of the program; whole lines, from any thread. The
// first write that fails is named once through `report` ("vintrel: cannot write the trace file
// PATH: reason") and ends the trace: it is a diagnosis, and the program goes on without it.
class TraceFile {
 public:
  using Report = std::function<void(const std::string& message)>;  // default: standard error
  TraceFile(std::FILE* file, std::string path, bool owned, Report report = nullptr);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void WriteLine(const std::string& line);
  bool failed() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
  bool owned_;
  Report report_;
  bool failed_ = false;
};

class TracePassThrough : public ForwardingPassThrough {
 public:
  using Stream = std::shared_ptr<TraceFile>;
  // Opens `path` for writing (truncating a regular file); on failure answers null and sets
  // `error` to a sentence naming the path and the reason. A FIFO is opened without blocking:
  // one that no process reads is refused ("no process reads the trace FIFO PATH"). Several
  // decorators may share one stream.
  static Stream OpenStream(const std::string& path, std::string& error,
                           TraceFile::Report report = nullptr);

  TracePassThrough(Stream stream, std::unique_ptr<PassThrough> inner);
  // Borrows both; the caller keeps them alive.
  TracePassThrough(std::FILE* stream, PassThrough& inner);

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override;

 private:
  void WriteLine(const Bytes* dataOut, const std::string& result);

  Stream stream_;
};

// The trace's DETAIL for `transport`: "" when there is nothing to name.
std::string TransportDetail(const TransportStatus& transport);

}  // namespace vintrel::scsi
