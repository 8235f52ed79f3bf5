#include "scsi/trace.h"

#include <cerrno>
#include <cstring>

#include "scsi/bytes.h"

namespace vintrel::scsi {

TracePassThrough::Stream TracePassThrough::OpenStream(const std::string& path, std::string& error) {
  std::FILE* stream = std::fopen(path.c_str(), "w");
  if (!stream) {
    error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return Stream(stream, [](std::FILE* f) { std::fclose(f); });
}

TracePassThrough::TracePassThrough(Stream stream, std::unique_ptr<PassThrough> inner)
    : stream_(std::move(stream)), owned_(std::move(inner)), inner_(owned_.get()) {}

TracePassThrough::TracePassThrough(std::FILE* stream, PassThrough& inner)
    : stream_(stream, [](std::FILE*) {}), inner_(&inner) {}

void TracePassThrough::SetHostAdapter(int16_t hostAdapter) {
  hostAdapter_ = hostAdapter;
  inner_->SetHostAdapter(hostAdapter);
}
void TracePassThrough::SetSCSIID(int16_t scsiId) {
  scsiId_ = scsiId;
  inner_->SetSCSIID(scsiId);
}
void TracePassThrough::SetCDBSize(int16_t size) {
  cdbSize_ = size;
  inner_->SetCDBSize(size);
}
void TracePassThrough::SetCDB(const Bytes& cdb) {
  cdb_ = cdb;
  inner_->SetCDB(cdb);
}

void TracePassThrough::WriteLine(const Bytes* dataOut, const std::string& result) {
  const Bytes cdb = cdb_.substr(0, cdbSize_ > 0 ? static_cast<std::size_t>(cdbSize_) : 0);
  std::string line =
      std::to_string(hostAdapter_) + ":" + std::to_string(scsiId_) + " " + HexDump(cdb);
  if (dataOut) line += " | " + HexDump(*dataOut);
  line += " => " + result + "\n";
  std::fputs(line.c_str(), stream_.get());
  std::fflush(stream_.get());
}

int TracePassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                               Bytes& dataIn) noexcept {
  const int number = inner_->Transfer(phase, dataOut, length, dataIn);
  std::string result;
  if (number == 0) {
    result = "ok";
  } else if (number == kErrorTimeout) {
    result = "timeout";
  } else if (number == kErrorCheckCondition) {
    result = "check " + HexDump(inner_->SenseBuffer());
  } else {
    result = "error " + std::to_string(number);
  }
  if (phase == DataPhase::Out) {
    const Bytes sent = dataOut.substr(0, length > 0 ? static_cast<std::size_t>(length) : 0);
    WriteLine(&sent, result);
  } else {
    WriteLine(nullptr, result);
  }
  return number;
}

}  // namespace vintrel::scsi
