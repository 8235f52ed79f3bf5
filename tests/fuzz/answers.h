#pragma once
// A library whose every answer comes from a byte string, one answer per command:
//   byte K    K % 4: 0 success, 1 CHECK CONDITION, 2 time-out, 3 error number 1002 + K / 4
//   success:  2 bytes N (most significant first), then N bytes of data, zero-filled or cut to
//             the length the command asked for
//   check:    2 bytes N, then N bytes of sense data
// Once the string is used up, every command times out. Recording gives the string that replays
// another library's answers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::fuzz {

using scsi::Bytes;
using scsi::DataPhase;

class AnsweringLibrary : public scsi::PassThrough {
 public:
  AnsweringLibrary(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  int Transfer(DataPhase phase, const Bytes&, int length, Bytes& dataIn) noexcept override {
    if (at_ >= size_) return scsi::kErrorTimeout;
    const uint8_t kind = data_[at_++];
    switch (kind % 4) {
      case 0: {
        Bytes reply = Take();
        if (phase == DataPhase::In) {
          reply.resize(static_cast<std::size_t>(std::max(length, 0)), '\0');
          dataIn = reply;
        }
        return 0;
      }
      case 1:
        KeepSense(Take());
        return scsi::kErrorCheckCondition;
      case 2:
        return scsi::kErrorTimeout;
      default:
        return 1002 + kind / 4;
    }
  }

  int AdapterCount() override { return 2; }
  int HostAdapterMaxSCSIID() override { return 8; }
  int HostAdapterSCSIID() override { return 7; }
  std::string HostAdapterName() override { return "fuzz"; }
  std::string ManagerDescription() override { return "fuzz"; }
  int32_t MaxTransferLength() override { return 65536; }

 private:
  Bytes Take() {
    std::size_t n = 0;
    for (int i = 0; i < 2 && at_ < size_; ++i) n = n << 8 | data_[at_++];
    n = std::min(n, size_ - at_);
    Bytes out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Passes every command to `inner` and appends its answer to `answers`.
class RecordingLibrary : public scsi::ForwardingPassThrough {
 public:
  RecordingLibrary(scsi::PassThrough& inner, std::string& answers)
      : ForwardingPassThrough(inner), answers_(answers) {}

  int Transfer(DataPhase phase, const Bytes& dataOut, int length, Bytes& dataIn) noexcept override {
    const int number = inner().Transfer(phase, dataOut, length, dataIn);
    if (number == 0) {
      Append(0, phase == DataPhase::In ? dataIn : Bytes());
    } else if (number == scsi::kErrorCheckCondition) {
      Append(1, inner().SenseBuffer());
    } else if (number >= 1002 && number < 1002 + 64) {
      answers_.push_back(static_cast<char>(3 + 4 * (number - 1002)));
    } else {
      answers_.push_back(2);
    }
    return number;
  }

 private:
  void Append(char kind, const Bytes& bytes) {
    answers_.push_back(kind);
    answers_.push_back(static_cast<char>(bytes.size() >> 8));
    answers_.push_back(static_cast<char>(bytes.size() & 0xFF));
    answers_ += bytes;
  }

  std::string& answers_;
};

}  // namespace vintrel::fuzz
