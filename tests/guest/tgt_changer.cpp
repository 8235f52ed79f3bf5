// Preloaded into vintrelctl in the guest: fills in what tgt's changer leaves out of its replies,
// as they come back through SG_IO. Everything else passes unchanged.
//
// - The ACCESS bit of every storage element in READ ELEMENT STATUS. tgt never sets it, and the
//   program rightly takes a cell without it for one the robot cannot reach, so no disk of tgt's
//   would ever be scanned (tests/iscsi does the same in the process).
// - The drives' SCSI IDs, bytes 45 and 46 of the changer's standard INQUIRY data, which tgt
//   leaves zero: taken from VINTREL_TGT_DRIVE_IDS ("0,1"), where the guest's bus has the drives.
//
// Under the address sanitizer the sanitizer's run-time is preloaded first; its ioctl interceptor
// then reaches this one, which reaches the C library's.

#include <dlfcn.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/replies.h"

namespace {

namespace es = vintrel::scsi::element_status;
namespace inquiry = vintrel::scsi::inquiry;
using vintrel::scsi::ByteAt;
using vintrel::scsi::Bytes;

// Every storage descriptor of the reply's first page, in the bytes the device returned.
void MarkAccessible(Bytes& reply) {
  const std::size_t step = es::StorageDescriptorLength(reply);
  for (std::size_t at = es::kFirstDescriptor + es::kFlags; at < reply.size(); at += step)
    reply[at] = static_cast<char>(ByteAt(reply, at) | es::kAccessible);
}

void NameDrives(Bytes& reply) {
  static const char* ids = std::getenv("VINTREL_TGT_DRIVE_IDS");
  unsigned first = 0, second = 0;
  if (!ids || std::sscanf(ids, "%u,%u", &first, &second) != 2) return;
  if (reply.size() <= inquiry::kDrive2Id ||
      (ByteAt(reply, inquiry::kDeviceType) & inquiry::kDeviceTypeMask) !=
          inquiry::kMediumChangerType)
    return;
  reply[inquiry::kDrive1Id] = static_cast<char>(first);
  reply[inquiry::kDrive2Id] = static_cast<char>(second);
}

void FillIn(const sg_io_hdr& request) {
  if (request.cmd_len < 2 || request.dxfer_direction != SG_DXFER_FROM_DEV || request.status != 0)
    return;
  const uint8_t* cdb = request.cmdp;
  const std::size_t returned =
      request.dxfer_len - static_cast<std::size_t>(request.resid > 0 ? request.resid : 0);
  auto* data = static_cast<char*>(request.dxferp);
  Bytes reply(data, returned);
  if (cdb[0] == vintrel::scsi::opcode::kReadElementStatus &&
      (cdb[1] & vintrel::scsi::kElementTypeCodeMask) == vintrel::scsi::kElementTypeStorage)
    MarkAccessible(reply);
  // The standard data only, not a vital product data page.
  else if (cdb[0] == vintrel::scsi::opcode::kInquiry && (cdb[1] & vintrel::scsi::kInquiryEvpd) == 0)
    NameDrives(reply);
  else
    return;
  std::copy(reply.begin(), reply.end(), data);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request,
                                                            ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  const int result = real(fd, request, argument);
  if (result == 0 && request == SG_IO) FillIn(*static_cast<sg_io_hdr*>(argument));
  return result;
}
