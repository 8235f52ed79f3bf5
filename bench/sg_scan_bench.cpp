// The bus scan through the SCSI-generic backend over a fake sysfs of 8 adapters by 16 IDs with
// one library, at the last ID of the last adapter. An absent ID must cost no waiting: the scan
// sends it three probes, each answered at once. Target: under 10 microseconds per absent ID.
#include <benchmark/benchmark.h>
#include <scsi/sg.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/commands.h"
#include "scsi/sg_passthrough.h"

namespace {

namespace fs = std::filesystem;
using namespace vintrel::scsi;

constexpr int kAdapters = 8;
constexpr int kIds = 16;
constexpr int kLibraryHost = kAdapters - 1;
constexpr int kLibraryId = kIds - 1;

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "vintrel-sg-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (int h = 0; h < kAdapters; ++h) {
      const fs::path host = root_ / "sys/class/scsi_host" / ("host" + std::to_string(h));
      fs::create_directories(host);
      std::ofstream(host / "proc_name") << "sym53c8xx\n";
      std::ofstream(host / "this_id") << "-1\n";  // every ID is probed
    }
    const std::string address =
        std::to_string(kLibraryHost) + ":0:" + std::to_string(kLibraryId) + ":0";
    fs::create_directories(root_ / "sys/devices" / address);
    fs::create_directories(root_ / "sys/class/scsi_generic/sg0");
    fs::create_directory_symlink(root_ / "sys/devices" / address,
                                 root_ / "sys/class/scsi_generic/sg0/device");
    fs::create_directories(root_ / "dev");
    std::ofstream(root_ / "dev/sg0");
  }
  ~FakeSysfs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  SgSystem System() const {
    SgSystem system;
    system.sysfsRoot = (root_ / "sys").string();
    system.devRoot = (root_ / "dev").string();
    system.procSgRoot = (root_ / "proc/scsi/sg").string();
    system.open = [](const std::string&) { return 100; };
    system.close = [](int) {};
    system.report = [](const std::string&) {};
    // The library: every command good, INQUIRY with its identity.
    system.sgIo = [](int, sg_io_hdr& r) {
      if (r.cmdp[0] == opcode::kInquiry && r.dxfer_len >= 32) {
        std::memcpy(static_cast<char*>(r.dxferp) + 8, "QUORVEN K471-B2         ", 24);
      }
      r.status = 0;
      r.host_status = 0;
      r.driver_status = 0;
      r.resid = 0;
      return 0;
    };
    return system;
  }

 private:
  fs::path root_;
};

// The per-ID step of the bus scan: the adapter's own ID, then INQUIRY with its three probes.
bool Probe(PassThrough& pt, int host, int id) {
  pt.SetHostAdapter(static_cast<int16_t>(host));
  if (pt.HostAdapterSCSIID() == id) return false;
  std::string text;
  Bytes data;
  return jbInquiry(static_cast<int16_t>(host), static_cast<int16_t>(id), pt, text, data) &&
         data.find("QUORVEN", 8) != Bytes::npos;
}

void BM_AbsentIds(benchmark::State& state) {
  const FakeSysfs fake;
  SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
  pt.AdapterCount();  // the layout is read once, before the scan
  int absent = 0;
  for (auto _ : state) {
    absent = 0;
    for (int h = 0; h < kAdapters; ++h) {
      for (int id = 0; id < kIds; ++id) {
        if (h == kLibraryHost && id == kLibraryId) continue;
        benchmark::DoNotOptimize(Probe(pt, h, id));
        ++absent;
      }
    }
  }
  state.counters["per_absent_id"] = benchmark::Counter(
      absent, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AbsentIds)->Unit(benchmark::kMicrosecond);

// From a fresh backend: the sysfs read, every absent ID, then the library found.
void BM_ScanFromStart(benchmark::State& state) {
  const FakeSysfs fake;
  for (auto _ : state) {
    SgPassThrough pt(std::make_shared<SgBus>(fake.System()));
    bool found = false;
    for (int h = 0; h < pt.AdapterCount() && !found; ++h) {
      for (int id = 0; id < kIds && !found; ++id) found = Probe(pt, h, id);
    }
    if (!found) state.SkipWithError("library not found");
  }
  state.counters["per_id"] =
      benchmark::Counter(kAdapters * kIds, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanFromStart)->Unit(benchmark::kMicrosecond);

// For comparison: a backend that raises its time-outs as exceptions and catches them again. The
// three probes' exceptions are what an absent ID would cost if the seam raised its errors.
class NoBus : public PassThrough {
 public:
  int Transfer(DataPhase, const Bytes&, int, Bytes&) noexcept override {
    try {
      throw kNoAnswer;
    } catch (const NoAnswer& error) {
      return error.number;
    }
  }
  int AdapterCount() override { return kAdapters; }
  int HostAdapterMaxSCSIID() override { return kIds; }
  int HostAdapterSCSIID() override { return -1; }
  std::string HostAdapterName() override { return {}; }
  std::string ManagerDescription() override { return {}; }
  int32_t MaxTransferLength() override { return 0; }

 private:
  struct NoAnswer {
    int number;
  };
  const NoAnswer kNoAnswer{kErrorTimeout};
};

void BM_RaisingBackend(benchmark::State& state) {
  NoBus pt;
  for (auto _ : state) {
    for (int id = 0; id < kIds; ++id) benchmark::DoNotOptimize(Probe(pt, 0, id));
  }
  state.counters["per_absent_id"] = benchmark::Counter(
      kIds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RaisingBackend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
