// One command over loopback iSCSI to tgt, through the backend (IscsiPassThrough, with its own
// event loop and deadline) beside libiscsi's own synchronous call (iscsi_scsi_command_sync) on a
// session of its own. Target: the backend costs at most 10 % more. Run by bench/iscsi, which
// starts the private tgtd.
#include <benchmark/benchmark.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/iscsi_passthrough.h"

namespace {

using namespace vintrel::scsi;

// Both sides address this one unit: the backend takes it through SetSCSIID, libiscsi as the LUN
// argument of each call.
constexpr int kLibraryLun = 1;

// A missing variable ends the whole run with status 2, so callers use the result without a check.
// A variable set to an empty string is returned as it is.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    std::fprintf(stderr, "%s is not set: run bench/iscsi\n", name);
    std::exit(2);
  }
  return value;
}

// The static initialiser runs on the first call only, and the benchmarks make that call before
// their timing loop, so the set-up is never timed. The instance is shared and keeps the last CDB
// it was given, so each benchmark must set its own CDB and size first.
IscsiPassThrough& Backend() {
  static std::unique_ptr<IscsiPassThrough> backend = [] {
    std::string error;
    const auto address = ParseIscsiUrl(
        "iscsi://" + Env("VINTREL_TGT_PORTAL") + "/" + Env("VINTREL_TGT_LIBRARY"), error);
    auto session = std::make_shared<IscsiSession>(*address, IscsiSystem());
    auto pt = std::make_unique<IscsiPassThrough>(session);
    pt->SetHostAdapter(0);
    pt->SetSCSIID(kLibraryLun);
    pt->SetCDBSize(6);
    pt->SetCDB(TestUnitReadyCdb());
    Bytes none;
    pt->Transfer(DataPhase::None, {}, 0, none);  // the session's unit attention
    return pt;
  }();
  return *backend;
}

// Connects and logs in once, on the first call, and the context then stays for the life of the
// process. The target name and session type must be set before the login, which uses them.
iscsi_context* Libiscsi() {
  static iscsi_context* context = [] {
    iscsi_context* c = iscsi_create_context("iqn.2024-01.org.vintrel:bench");
    iscsi_set_targetname(c, Env("VINTREL_TGT_LIBRARY").c_str());
    iscsi_set_session_type(c, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(c, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    if (iscsi_full_connect_sync(c, Env("VINTREL_TGT_PORTAL").c_str(), -1) != 0) {
      std::fprintf(stderr, "login: %s\n", iscsi_get_error(c));
      std::exit(1);
    }
    // This takes up the new session's unit attention as the backend's set-up does, so the status
    // is ignored and the task only freed.
    if (scsi_task* t = iscsi_testunitready_sync(c, kLibraryLun)) scsi_free_scsi_task(t);
    return c;
  }();
  return context;
}

// The CDB is set once, ahead of the loop, so an iteration times Transfer alone. The buffer is
// reused from one iteration to the next.
void BM_Backend(benchmark::State& state, const Bytes& cdb, DataPhase phase, int length) {
  IscsiPassThrough& pt = Backend();
  pt.SetCDBSize(static_cast<int16_t>(cdb.size()));
  pt.SetCDB(cdb);
  Bytes data;
  for (auto _ : state) {
    if (pt.Transfer(phase, {}, length, data) != 0) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(data);
  }
}

// The CDB is taken by value because scsi_create_task wants a pointer to non-const bytes. A task
// carries a single command, so its creation and release belong to each iteration's time.
void BM_LibiscsiSync(benchmark::State& state, Bytes cdb, int direction, int length) {
  iscsi_context* context = Libiscsi();
  for (auto _ : state) {
    scsi_task* task =
        scsi_create_task(static_cast<int>(cdb.size()), reinterpret_cast<unsigned char*>(cdb.data()),
                         direction, length);
    scsi_task* done = iscsi_scsi_command_sync(context, kLibraryLun, task, nullptr);
    if (!done || done->status != SCSI_STATUS_GOOD) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(task->datain.data);
    scsi_free_scsi_task(task);
  }
}

// Both calls in turn, one command each, so that the load of a shared machine falls on both alike;
// the medians of each side and their ratio as counters.
void BM_Paired(benchmark::State& state, Bytes cdb, DataPhase phase, int direction, int length) {
  using Clock = std::chrono::steady_clock;
  IscsiPassThrough& pt = Backend();
  iscsi_context* context = Libiscsi();
  std::vector<double> backend, library;
  Bytes data;
  for (auto _ : state) {
    // Setting the CDB comes before the first clock reading and so counts for neither side. The
    // reading in the middle ends the backend's span and starts libiscsi's, which covers creating
    // and freeing the task.
    pt.SetCDBSize(static_cast<int16_t>(cdb.size()));
    pt.SetCDB(cdb);
    const auto start = Clock::now();
    if (pt.Transfer(phase, {}, length, data) != 0) state.SkipWithError("command failed");
    const auto middle = Clock::now();
    scsi_task* task =
        scsi_create_task(static_cast<int>(cdb.size()), reinterpret_cast<unsigned char*>(cdb.data()),
                         direction, length);
    scsi_task* done = iscsi_scsi_command_sync(context, kLibraryLun, task, nullptr);
    if (!done || done->status != SCSI_STATUS_GOOD) state.SkipWithError("command failed");
    scsi_free_scsi_task(task);
    const auto end = Clock::now();
    backend.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
    library.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
  }
  // Needs at least one sample. nth_element reorders the vector in place, so the samples no longer
  // pair up by iteration afterwards. An even count yields the upper middle value: of 4 samples,
  // index 2, the third smallest.
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double b = median(backend);
  const double l = median(library);
  state.counters["backend_ns"] = b;
  state.counters["libiscsi_ns"] = l;
  // Above 1 the backend is slower: medians of 110000 and 100000 ns give 1.1, the limit of the 10 %
  // target.
  state.counters["ratio"] = b / l;
}

BENCHMARK_CAPTURE(BM_Paired, TestUnitReady, TestUnitReadyCdb(), DataPhase::None, SCSI_XFER_NONE, 0);
// The direction is given twice, as DataPhase for the backend and as SCSI_XFER for libiscsi. The
// two must agree, and the length of 255 bytes serves both.
BENCHMARK_CAPTURE(BM_Paired, ReadElementStatus, ReadElementStatusCdb(2), DataPhase::In,
                  SCSI_XFER_READ, 255);
BENCHMARK_CAPTURE(BM_Backend, TestUnitReady, TestUnitReadyCdb(), DataPhase::None, 0);
BENCHMARK_CAPTURE(BM_LibiscsiSync, TestUnitReady, TestUnitReadyCdb(), SCSI_XFER_NONE, 0);
BENCHMARK_CAPTURE(BM_Backend, ReadElementStatus, ReadElementStatusCdb(2), DataPhase::In, 255);
BENCHMARK_CAPTURE(BM_LibiscsiSync, ReadElementStatus, ReadElementStatusCdb(2), SCSI_XFER_READ, 255);

}  // namespace

BENCHMARK_MAIN();
