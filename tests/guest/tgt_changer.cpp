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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadElementStatus = 0xB8;
constexpr uint8_t kMediumChanger = 0x08;
constexpr uint8_t kStorageElement = 2;
constexpr uint8_t kAccessBit = 0x08;
constexpr std::size_t kDataHeader = 8;
constexpr std::size_t kPageHeader = 8;
constexpr std::size_t kFlagsInDescriptor = 2;
constexpr std::size_t kDrive1Id = 45;
constexpr std::size_t kDrive2Id = 46;

unsigned Word16(const uint8_t* p) {
  return (unsigned{p[0]} << 8) | p[1];
}
unsigned Word24(const uint8_t* p) {
  return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
}

// Each page of storage elements in the bytes the device returned.
void MarkAccessible(uint8_t* data, std::size_t returned) {
  if (returned < kDataHeader) return;
  const std::size_t end = std::min<std::size_t>(kDataHeader + Word24(data + 5), returned);
  std::size_t page = kDataHeader;
  while (page + kPageHeader <= end) {
    const std::size_t length = Word16(data + page + 2);
    const std::size_t bytes = Word24(data + page + 5);
    const std::size_t first = page + kPageHeader;
    if (length > kFlagsInDescriptor && (data[page] & 0x0F) == kStorageElement) {
      for (std::size_t d = first; d + length <= first + bytes && d + length <= end; d += length)
        data[d + kFlagsInDescriptor] |= kAccessBit;
    }
    page = first + bytes;
  }
}

void NameDrives(uint8_t* data, std::size_t returned) {
  static const char* ids = std::getenv("VINTREL_TGT_DRIVE_IDS");
  unsigned first = 0, second = 0;
  if (!ids || std::sscanf(ids, "%u,%u", &first, &second) != 2) return;
  if (returned <= kDrive2Id || (data[0] & 0x1F) != kMediumChanger) return;
  data[kDrive1Id] = static_cast<uint8_t>(first);
  data[kDrive2Id] = static_cast<uint8_t>(second);
}

void FillIn(const sg_io_hdr& request) {
  if (request.cmd_len < 2 || request.dxfer_direction != SG_DXFER_FROM_DEV || request.status != 0)
    return;
  const uint8_t* cdb = request.cmdp;
  const std::size_t returned =
      request.dxfer_len - static_cast<std::size_t>(request.resid > 0 ? request.resid : 0);
  auto* data = static_cast<uint8_t*>(request.dxferp);
  if (cdb[0] == kReadElementStatus) MarkAccessible(data, returned);
  // The standard data only: no EVPD bit, no page.
  if (cdb[0] == kInquiry && (cdb[1] & 0x01) == 0) NameDrives(data, returned);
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
