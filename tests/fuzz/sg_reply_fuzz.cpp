// The SCSI-generic backend on any reply of the kernel: the statuses, the sense length it claims,
// the residual and the data of each SG_IO request come from the input, for commands of every data
// phase and length. The answer must keep its promises: data in of exactly the asked length,
// sense of at least 18 bytes after CHECK CONDITION, a residual within the transfer.
#include <scsi/sg.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/sg_passthrough.h"

namespace {

namespace fs = std::filesystem;
using vintrel::scsi::Bytes;
using vintrel::scsi::DataPhase;

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int>(v);
  }
  // Up to `n` bytes into `out`; answers how many.
  std::size_t Copy(void* out, std::size_t n) {
    n = std::min(n, size - std::min(at, size));
    if (n) std::memcpy(out, data + at, n);
    at += n;
    return n;
  }
};

Input* current = nullptr;

// One node, sg0 at 0:0:0:0, in a sysfs of its own, removed at the end.
struct Sysfs {
  fs::path root;
  Sysfs() {
    std::string pattern = (fs::temp_directory_path() / "vintrel-fuzz-XXXXXX").string();
    root = mkdtemp(pattern.data());
    const fs::path device = root / "devices/0:0:0:0";
    fs::create_directories(device);
    fs::create_directories(root / "class/scsi_generic/sg0");
    fs::create_directory_symlink(device, root / "class/scsi_generic/sg0/device");
  }
  ~Sysfs() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

int Reply(sg_io_hdr& r) {
  Input& in = *current;
  r.status = in.Byte();
  r.host_status = static_cast<unsigned short>(in.Byte() << 8 | in.Byte());
  r.driver_status = static_cast<unsigned short>(in.Byte() << 8 | in.Byte());
  r.sb_len_wr = in.Byte();  // may claim more than the buffer holds
  r.resid = in.Int();
  in.Copy(r.sbp, std::min<std::size_t>(r.sb_len_wr, r.mx_sb_len));
  if (r.dxfer_direction == SG_DXFER_FROM_DEV && r.dxferp) {
    in.Copy(r.dxferp, std::min<std::size_t>(in.Byte() << 8 | in.Byte(), r.dxfer_len));
  }
  return in.Byte() == 0xFF ? -EIO : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Sysfs sysfs;
  Input in{data, size};
  current = &in;
  vintrel::scsi::SgSystem system;
  system.sysfsRoot = sysfs.root.string();
  system.devRoot = "/nonexistent";
  system.procSgRoot = "/nonexistent";
  system.open = [](const std::string&) { return 100; };
  system.sgIo = [](int, sg_io_hdr& request) { return Reply(request); };
  system.close = [](int) {};
  system.report = [](const std::string&) {};
  vintrel::scsi::SgPassThrough pt(std::make_shared<vintrel::scsi::SgBus>(std::move(system)));

  const Bytes cdbs[] = {vintrel::scsi::TestUnitReadyCdb(), vintrel::scsi::InquiryCdb(),
                        vintrel::scsi::MoveMediumCdb(8, 1)};
  while (!in.done()) {
    const uint8_t op = in.Byte();
    const Bytes& cdb = cdbs[op % 3];
    const auto phase = static_cast<DataPhase>(op / 3 % 3);
    const int length = static_cast<int16_t>(in.Byte() << 8 | in.Byte());  // also negative
    pt.SetHostAdapter(0);
    pt.SetSCSIID(0);
    pt.SetCDBSize(static_cast<int16_t>(op & 0x80 ? in.Byte() % 20 : cdb.size()));
    pt.SetCDB(cdb);
    Bytes dataIn;
    const int number = pt.Transfer(phase, Bytes(64, 'x'), length, dataIn);
    if (number == 0 && phase == DataPhase::In &&
        dataIn.size() != std::size_t(std::max(length, 0))) {
      std::abort();
    }
    if (number == vintrel::scsi::kErrorCheckCondition && pt.SenseBuffer().size() < 18) std::abort();
    const int residual = pt.Transport().residual;
    if (residual < -1 || residual > std::max(length, 0)) std::abort();
    vintrel::scsi::FormatSense(pt.SenseBuffer());
  }
  current = nullptr;
  return 0;
}
