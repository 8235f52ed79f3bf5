// The host's side of the guest test's export (tests/guest/run --export): a library exported by
// tgt's pass-through backing store, behind CHAP, reached through the iSCSI backend as the README
// describes. One line per check, "PASS ..." or "FAIL ...", then "N passed, N failed"; exit status
// 0 only when everything passed.
//
//   export_check iscsi://user@127.0.0.1:PORT/IQN     (password in LIBISCSI_CHAP_PASSWORD)
#include <cstdio>
#include <memory>
#include <string>

#include "library/identify.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/commands.h"
#include "scsi/iscsi_passthrough.h"
#include "scsi/replies.h"
#include "support/check_log.h"

namespace {

using namespace vintrel::scsi;

vintrel::testing::CheckLog checks;

void Check(bool ok, const std::string& what, const std::string& detail) {
  checks.Check(ok, what, detail);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_check iscsi://user@host:port/iqn\n");
    return 2;
  }
  std::string error;
  const auto address = ParseIscsiUrl(argv[1], error);
  if (!address) {
    std::fprintf(stderr, "export_check: %s\n", error.c_str());
    return 2;
  }
  auto session = std::make_shared<IscsiSession>(*address, IscsiSystem());
  IscsiPassThrough aspi(session);

  // The guest exports the changer at LUN 5, its SCSI ID on the guest's bus; LUN 0 is tgt's.
  aspi.SetHostAdapter(0);
  Check(aspi.HostAdapterMaxSCSIID() == 6, "LUNs to scan",
        std::to_string(aspi.HostAdapterMaxSCSIID()) + " IDs, " + aspi.ManagerDescription());
  int16_t ha = -1;
  int16_t id = -1;
  Bytes inquiry;
  const bool found = vintrel::library::FindLibrary(ha, id, aspi, inquiry);
  Check(found && ha == 0 && id == 5 && TextAt(inquiry, inquiry::kProduct, 7) == "K471-B2",
        "bus scan finds the library through the pass-through LUN",
        "at " + std::to_string(ha) + ":" + std::to_string(id) + ", product \"" +
            TextAt(inquiry, inquiry::kProduct, 16) + "\"");

  std::string text;
  Bytes cells;
  const bool read = jbReadElementStatus(0, 5, aspi, text, cells, kElementTypeStorage);
  const std::size_t length = element_status::StorageDescriptorLength(cells);
  Check(read && (ByteAt(cells, element_status::StorageFlags(1, length)) & element_status::kFull),
        "READ ELEMENT STATUS of the cells",
        "descriptor length " + std::to_string(length) + " " + text);

  text.clear();
  const bool there = jbMoveMedium(0, 5, aspi, text, 4, 1);
  Bytes drives;
  jbReadElementStatus(0, 5, aspi, text, drives, kElementTypeDataTransfer);
  const bool loaded = ByteAt(drives, element_status::DriveDescriptor(
                                         1, element_status::DriveDescriptorLength(drives)) +
                                         element_status::kFlags) &
                      element_status::kFull;
  const bool back = jbMoveMedium(0, 5, aspi, text, 1, 4);
  Check(there && loaded && back, "MOVE MEDIUM to drive 1 and back", text);

  return checks.Close();
}
