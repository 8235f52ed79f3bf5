#include "scsi/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/output_file.h"
#include "common/text.h"
#include "scsi/bytes.h"

namespace vintrel::scsi {

TraceFile::TraceFile(std::FILE* file, std::string path, bool owned, Report report)
    : file_(file), path_(std::move(path)), owned_(owned), report_(std::move(report)) {
  if (!report_) {
    report_ = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  }
}

TraceFile::~TraceFile() {
  if (owned_) std::fclose(file_);
}

void TraceFile::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return;
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0) {
    return;
  }
  failed_ = true;
  const int reason = errno ? errno : EIO;
  report_("vintrel: cannot write the trace file " + Shown(path_) + ": " + std::strerror(reason));
}

bool TraceFile::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

TracePassThrough::Stream TracePassThrough::OpenStream(const std::string& path, std::string& error,
                                                      TraceFile::Report report) {
  bool noReader = false;
  const int fd = OpenOutputFile(path, noReader);
  if (fd < 0) {
    error = noReader ? "no process reads the trace FIFO " + Shown(path)
                     : "cannot write the trace file " + Shown(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    error = "cannot write the trace file " + Shown(path) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<TraceFile>(file, path, true, std::move(report));
}

TracePassThrough::TracePassThrough(Stream stream, std::unique_ptr<PassThrough> inner)
    : ForwardingPassThrough(std::move(inner)), stream_(std::move(stream)) {}

TracePassThrough::TracePassThrough(std::FILE* stream, PassThrough& inner)
    : ForwardingPassThrough(inner),
      stream_(std::make_shared<TraceFile>(stream, "(stream)", false)) {}

void TracePassThrough::WriteLine(const Bytes* dataOut, const std::string& result) {
  std::string line =
      std::to_string(hostAdapter()) + ":" + std::to_string(scsiId()) + " " + HexDump(SizedCdb());
  if (dataOut) line += " | " + HexDump(*dataOut);
  line += " => " + result + "\n";
  stream_->WriteLine(line);
}

int TracePassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                               Bytes& dataIn) noexcept {
  const int number = inner().Transfer(phase, dataOut, length, dataIn);
  std::string result;
  if (number == 0) {
    result = "ok";
  } else if (number == kErrorTimeout) {
    result = "timeout";
  } else if (number == kErrorCheckCondition) {
    result = "check " + HexDump(inner().SenseBuffer());
  } else {
    result = "error " + std::to_string(number);
    if (const std::string detail = TransportDetail(inner().Transport()); !detail.empty())
      result += " (" + detail + ")";
  }
  if (phase == DataPhase::Out) {
    const Bytes sent = dataOut.substr(0, length > 0 ? static_cast<std::size_t>(length) : 0);
    WriteLine(&sent, result);
  } else {
    WriteLine(nullptr, result);
  }
  return number;
}

std::string TransportDetail(const TransportStatus& transport) {
  const std::pair<const char*, int> fields[] = {{"status", transport.scsiStatus},
                                                {"host", transport.hostStatus},
                                                {"driver", transport.driverStatus}};
  std::string detail;
  for (const auto& [name, value] : fields) {
    if (value == TransportStatus::kUnknown || value == 0) continue;
    if (!detail.empty()) detail += ", ";
    detail += std::string(name) + " 0x" + HexByte(value);
  }
  return detail;
}

}  // namespace vintrel::scsi
