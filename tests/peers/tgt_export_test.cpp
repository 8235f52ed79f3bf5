// The README's recipe for a library on another machine, in front of the emulated library: tgt
// exports the library's and the drives' SCSI-generic nodes (the sg shim's, inside tgtd) with its
// pass-through backing store behind CHAP, and vintrelctl reaches them over iSCSI: the bus scan
// finds the library, the status shows every cell as the library holds it, a disk goes into a
// drive and home again, and the emulated library's own state agrees after every step. Also the
// drives at their SCSI IDs, and the account and the address that the recipe binds.
//
// Run by tests/peers/with_shim_tgt, which starts the daemon and names the export in the
// environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "journal.h"
#include "mtx_status.h"
#include "support/temp_dir.h"

namespace vintrel::peers {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_TRUE(value) << name << " is not set: run the test through tests/peers/with_shim_tgt";
  return value ? value : "";
}

struct CtlRun {
  int status = -1;
  std::string out, err;
};

class TgtExport : public ::testing::Test {
 protected:
  void SetUp() override {
    library =
        std::make_unique<JournaledLibrary>(Env("VINTREL_SG_PROFILE"), Env("VINTREL_SG_STATE"));
    ASSERT_TRUE(library->ok()) << library->error();
  }

  // vintrelctl over the export; the password only in the environment, as the README says.
  CtlRun Ctl(const std::string& args, const std::string& password) {
    const std::string home = dir.path().string(), out = dir / "out", err = dir / "err";
    const std::string url = "iscsi://" + Env("VINTREL_TGT_CHAP_USER") + "@" +
                            Env("VINTREL_TGT_PORTAL") + "/" + Env("VINTREL_TGT_IQN");
    const std::string command = "env XDG_DATA_HOME='" + home + "' XDG_RUNTIME_DIR='" + home +
                                "' LIBISCSI_CHAP_PASSWORD='" + password +
                                "' '" VINTRELCTL "' --iscsi=" + url + " " + args + " >'" + out +
                                "' 2>'" + err + "' </dev/null";
    CtlRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Read(out);
    run.err = Read(err);
    return run;
  }
  CtlRun Ctl(const std::string& args) { return Ctl(args, Env("VINTREL_TGT_CHAP_PASSWORD")); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Every cell and drive, as vintrelctl reads them through tgt, against the library's own.
  void ExpectStatusAgrees(const std::string& after) {
    const CtlRun run = Ctl("status --mtx");
    ASSERT_EQ(run.status, 0) << after << "\n" << run.err;
    EXPECT_EQ(TrimmedLines(run.out), MtxStatusLines(library->CaughtUp(), "0:5"))
        << "after " << after;
  }

  vintrel::testing::TempDir dir;
  std::unique_ptr<JournaledLibrary> library;
};

TEST_F(TgtExport, RunsTheLibraryThroughThePassThroughLuns) {
  // The bus scan passes over tgt's controller at LUN 0 and finds the library at LUN 5.
  const CtlRun status = Ctl("status");
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, StartsWith("QUORVEN K471-B2 at 0:5, 2 drives\n"));
  EXPECT_THAT(status.out, HasSubstr("Drive 2 : MO Disk from cell 0005\n"));
  EXPECT_THAT(status.out, HasSubstr("DRV2 : MO Disk\n"));
  EXPECT_THAT(status.out, HasSubstr("0034 : Empty\nIMPX : Occupied\n"));
  ExpectStatusAgrees("power-on");

  const CtlRun load = Ctl("load 7 1");
  ASSERT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_EQ(library->CaughtUp().CartridgeAt(1), "D07");
  EXPECT_EQ(library->CaughtUp().CartridgeAt(emulator::CellElement(7)), "");
  ExpectStatusAgrees("load 7 1");

  for (const char* drive : {"1", "2"}) {
    const CtlRun unload = Ctl(std::string("unload ") + drive);
    ASSERT_EQ(unload.status, 0) << drive << "\n" << unload.out << unload.err;
    ExpectStatusAgrees(std::string("unload ") + drive);
  }
  emulator::EmulatedBus& bus = library->CaughtUp();
  EXPECT_EQ(bus.CartridgeAt(emulator::CellElement(7)), "D07");
  EXPECT_EQ(bus.CartridgeAt(emulator::CellElement(5)), "D05");
  EXPECT_EQ(bus.CartridgeAt(1), "");
  EXPECT_EQ(bus.CartridgeAt(2), "");
}

// The drives' nodes, exported at their SCSI IDs, answer their own INQUIRY: the program finds
// each drive where the library's INQUIRY names it.
TEST_F(TgtExport, TheDrivesAnswerAtTheirScsiIds) {
  for (const char* drive : {"1", "2"}) {
    const CtlRun info = Ctl(std::string("info drive ") + drive);
    ASSERT_EQ(info.status, 0) << drive << "\n" << info.err;
    EXPECT_THAT(info.out, HasSubstr("Peripheral device type : Optical Memory Device (07)"));
    EXPECT_THAT(info.out, HasSubstr("Product identification : QMO-640 OPTICAL"));
  }
}

// tgt passes the library's unit serial number through: the catalogue knows the library reached
// over the export and a library of the same number on the emulated bus as one library.
TEST_F(TgtExport, TheCatalogueKnowsTheLibraryByItsSerialNumberOnEitherPath) {
  const std::string catalogue = dir / "catalog.sqlite3";
  const CtlRun remote = Ctl("--catalog='" + catalogue + "' catalog --json");
  ASSERT_EQ(remote.status, 0) << remote.err;
  EXPECT_THAT(remote.out, HasSubstr("\"serial\": \"K471A00001\""));
  EXPECT_THAT(remote.out, HasSubstr("\"address\": \"iscsi://" + Env("VINTREL_TGT_PORTAL") + "/" +
                                    Env("VINTREL_TGT_IQN") + "\""));

  const std::string out = dir / "local.out", err = dir / "local.err";
  const std::string local = "env XDG_RUNTIME_DIR='" + dir.path().string() +
                            "' '" VINTRELCTL "' --simulate='" + Env("VINTREL_SG_PROFILE") +
                            "' --catalog='" + catalogue + "' catalog --json >'" + out + "' 2>'" +
                            err + "' </dev/null";
  ASSERT_EQ(std::system(local.c_str()), 0) << Read(err);
  EXPECT_THAT(Read(out), HasSubstr("\"identity\": \"QUORVEN K471-B2 serial K471A00001\""));
  EXPECT_THAT(Read(out), HasSubstr("\"address\": \"emulated\""));

  const std::string copy = "'" VINTRELCTL "' catalog-copy --from '" + catalogue + "' --to '" +
                           (dir / "copy.sqlite3") + "' >'" + out + "' 2>'" + err + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0) << Read(err);
  EXPECT_THAT(Read(out), StartsWith("1 libraries, "));
}

// The account the recipe binds is the only way in.
TEST_F(TgtExport, RefusesAWrongPassword) {
  const CtlRun run = Ctl("status", "not-the-password");
  EXPECT_NE(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("refused the login as " + Env("VINTREL_TGT_CHAP_USER")));
  EXPECT_EQ(run.out, "");
}

// The initiator address the recipe binds is the only one let in: bound to another address instead,
// the target refuses loopback's login (tgt answers it as a target it does not have).
TEST_F(TgtExport, LetsInTheBoundAddressAlone) {
  const auto bind = [](const char* op, const char* address) {
    const std::string command = "tgtadm -C " + Env("VINTREL_TGT_CONTROL") +
                                " --lld iscsi --mode target --tid 1 --op " + op + " -I " + address;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  bind("unbind", "127.0.0.1");
  bind("bind", "192.0.2.10");
  const CtlRun refused = Ctl("status");
  bind("unbind", "192.0.2.10");
  bind("bind", "127.0.0.1");
  EXPECT_EQ(refused.status, 3);
  // tgt answers an address it does not let in as a target it does not have.
  EXPECT_THAT(refused.err, HasSubstr("has no iSCSI target " + Env("VINTREL_TGT_IQN") +
                                     ", or does not let this computer reach it."));
  EXPECT_EQ(Ctl("status").status, 0);
}

}  // namespace
}  // namespace vintrel::peers
