#pragma once
// A library whose storage element status report holds only its first cells, as a changer with
// long descriptors answers a read too short for all of them: a decorator over any pass-through
// that cuts the report's byte counts to `*reported` cells (all of them: nothing changes).

#include <cstdint>
#include <memory>

#include "inventory/model.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/passthrough.h"
#include "scsi/replies.h"

namespace vintrel::testing {

class ShortReport : public scsi::ForwardingPassThrough {
 public:
  ShortReport(std::unique_ptr<scsi::PassThrough> inner, std::shared_ptr<const int> reported)
      : ForwardingPassThrough(std::move(inner)), reported_(std::move(reported)) {}

  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override {
    const int result = ForwardingPassThrough::Transfer(phase, dataOut, length, dataIn);
    const scsi::Bytes cdb = SizedCdb();
    namespace es = scsi::element_status;
    if (result == 0 && *reported_ < inventory::kCellCount && cdb.size() > 1 &&
        static_cast<uint8_t>(cdb[0]) == scsi::opcode::kReadElementStatus &&
        (cdb[1] & scsi::kElementTypeCodeMask) == scsi::kElementTypeStorage &&
        dataIn.size() >= es::kFirstDescriptor) {
      const auto bytes =
          static_cast<uint32_t>(es::kStorageDescriptorLength) * static_cast<uint32_t>(*reported_);
      // The report counts the page's header and its descriptors.
      const auto pageHeader = static_cast<uint32_t>(es::kFirstDescriptor - es::kDataHeaderLength);
      scsi::PutWord24(dataIn, es::kReportByteCount, pageHeader + bytes);
      scsi::PutWord24(dataIn, es::kPageByteCount, bytes);
    }
    return result;
  }

 private:
  std::shared_ptr<const int> reported_;
};

}  // namespace vintrel::testing
