/*
 * Answers SCSI commands for an emulated device and builds the starting state of the emulated
 * library. Handle settles a pending unit attention first, then checks the opcode, the CDB's length
 * and its control byte, and only then calls the handler registered for that opcode. The attention
 * lives in one optional slot, filled from construction on and emptied by whichever command
 * delivers it. LibraryState turns a profile into cartridges placed in numbered elements, and the
 * INQUIRY helpers build and trim identification data.
 */
#include "emulator/target.h"

#include <cstring>

#include "scsi/cdb.h"
#include "scsi/vpd.h"

namespace vintrel::emulator {

using scsi::Bytes;

// The top three bits of the opcode are its group: 0x12 >> 5 is 0, so 6 bytes, and 0xA5 >> 5 is 5,
// so 12 bytes. Group 3 falls to the default along with 6 and 7.
int CdbLengthOf(uint8_t opcode) {
  switch (opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    case 5:
      return 12;
    default:
      return 6;
  }
}

namespace {

// Control byte (the CDB's last): linked commands and normal ACA are not supported.
constexpr uint8_t kControlLink = 0x01;
constexpr uint8_t kControlNaca = 0x04;

// Commands that neither report nor clear a unit attention.
bool PassesAttention(uint8_t opcode) {
  // REQUEST SENSE is let past the check in Handle because its own handler delivers the condition
  // as data and clears it.
  return opcode == scsi::opcode::kInquiry || opcode == scsi::opcode::kRequestSense ||
         opcode == scsi::opcode::kReportLuns;
}

}  // namespace

Target::Target() {
  // The handler captures this, so a copied Target would still call into the object it was copied
  // from.
  On(scsi::opcode::kRequestSense, [this](const Request& r) { return RequestSense(r); });
  // The default self-test passes, and so does a diagnostic with an empty list. Diagnostic pages
  // are not offered, so a parameter list is refused.
  On(scsi::opcode::kSendDiagnostic, [](const Request& r) {
    if (scsi::Word16At(r.cdb, 3) != 0) return Check(scsi::kSenseInvalidFieldInCdb);
    return Good();
  });
}

void Target::RaiseAttention(scsi::SenseCode code) {
  // The first condition wins. As the slot starts out holding power-on, anything raised before that
  // has been delivered is dropped.
  if (!attention_) attention_ = code;
}

BusReply Target::Handle(const Request& request) {
  BeforeCommand();
  // This comes before the opcode lookup, so even an empty or unknown command uses up the
  // attention. The command itself is not run and has to be sent again.
  if (attention_ && (request.cdb.empty() || !PassesAttention(request[0]))) {
    const scsi::SenseCode code = *attention_;
    attention_.reset();
    return Check(code);
  }
  if (request.cdb.empty()) return Check(scsi::kSenseInvalidFieldInCdb);
  const auto handler = handlers_.find(request[0]);
  if (handler == handlers_.end()) return Check(scsi::kSenseInvalidOpcode);
  // The group's length decides where the CDB ends: a transport that pads every CDB to 16 bytes
  // (iSCSI does) sends the same command, and the bytes after it are not the device's.
  const auto length = static_cast<std::size_t>(CdbLengthOf(request[0]));
  if (request.cdb.size() < length) return Check(scsi::kSenseInvalidFieldInCdb);
  // The trimmed copy lives only for this call and the Request merely refers to it, so a handler
  // must not keep the Request after returning.
  const scsi::Bytes cdb = request.cdb.substr(0, length);
  const Request own{cdb, request.dataOut};
  if (own[length - 1] & (kControlLink | kControlNaca)) return Check(scsi::kSenseInvalidFieldInCdb);
  return handler->second(own);
}

BusReply Target::RequestSense(const Request& r) {
  if (r[1] & 0x01) return Check(scsi::kSenseInvalidFieldInCdb);  // fixed format only
  scsi::SenseCode code = scsi::kSenseNoSense;
  if (attention_) {
    // A pending attention is reported once and cleared, while a standing condition is asked for
    // afresh each time and stays until its cause goes.
    code = *attention_;
    attention_.reset();
  } else if (const auto standing = StandingCondition()) {
    code = *standing;
  }
  // A SCSI-2 device sends 4 bytes for an allocation length of 0.
  return Allocated(scsi::FixedSense(code), r[4] == 0 ? 4 : r[4]);
}

LibraryState::LibraryState(const Profile& profile)
    : driveCount(profile.driveCount),
      capacity(profile.trayEjectCapacity),
      defaultCapacity(profile.trayEjectCapacity),
      temperature(profile.temperatureCode),
      operatorTakesExported(profile.operatorTakesExported),
      operatorInserts(profile.operatorInserts),
      emptyDriveNotReady(profile.emptyDriveNotReady),
      spinUpSeconds(profile.timeScale *
                    (profile.spinUpTime + profile.CommandTime(scsi::opcode::kMoveMedium))),
      vendor(profile.vendor.empty() ? "QUORVEN" : profile.vendor),
      product(!profile.product.empty()  ? profile.product
              : profile.driveCount == 2 ? "K471-B2"
                                        : "K471-B1"),
      unitSerialNumber(profile.unitSerialNumber) {
  for (int cell : profile.diskCells)
    elements[CellElement(cell)] = {DiskId(cell), CellElement(cell)};
  // Placed after the disks, so the cleaning cartridge replaces a disk listed for the same cell.
  if (profile.cleaningCartridgeCell) {
    const int element = CellElement(*profile.cleaningCartridgeCell);
    elements[element] = {kCleaningCartridge, element};
  }
  for (int cell : profile.unavailableCells) unavailable[cell] = true;
  // Drive d + 1 is element d + 1, but its per-drive arrays are indexed by d. The profile's drive
  // count must therefore not exceed kMaxDrives.
  for (int d = 0; d < driveCount; ++d) {
    const DriveSetup& setup = profile.drives[d];
    if (setup.diskFromCell)
      elements[d + 1] = {DiskId(*setup.diskFromCell), CellElement(*setup.diskFromCell)};
    else if (setup.diskOfUnknownOrigin)
      elements[d + 1] = {UnknownDiskId(d + 1), kNoSource};
    cleaningCount[d] = setup.headCleaningCount;
    needsCleaning[d] = setup.needsCleaning;
  }
}

void LibraryState::Loaded(int drive) {
  if (drive < 1 || drive > kMaxDrives) return;
  ++loads[drive - 1];
  // With the clock at 100 and a spin-up of 8 seconds the drive is ready at 108. Without a clock
  // the time is 0.
  readyAt[drive - 1] = clock ? clock() + spinUpSeconds : 0;
}

bool LibraryState::CellOut(int cell) const {
  switch (tray) {
    case TrayState::In:
      return false;
    case TrayState::WholeOut:
      return true;
    case TrayState::MagazineOut:
      // Cells count from 0, so one magazine out takes cells 0 to 11 and two take 0 to 23.
      return cell < 12;
    case TrayState::TwoMagazinesOut:
      return cell < 24;
    case TrayState::SlotOut:
      return cell == kImportExportCell;
  }
  return false;
}

Bytes StandardInquiry(uint8_t deviceType, bool removable, std::string_view vendor,
                      std::string_view product, std::string_view revision) {
  constexpr std::size_t kLength = 56;
  Bytes data(kLength, '\0');
  // Any bytes, NULs included: a profile may give a device's odd text.
  auto text = [&data](std::size_t offset, std::size_t length, std::string_view value) {
    const std::size_t n = std::min(length, value.size());
    // Exactly as many bytes go in as come out, so later fields keep their offsets: a 7-character
    // product gets 9 spaces.
    data.replace(offset, length, std::string(value.substr(0, n)) + std::string(length - n, ' '));
  };
  scsi::PutByte(data, 0, deviceType);
  scsi::PutByte(data, 1, removable ? 0x80 : 0x00);
  scsi::PutByte(data, 2, 0x02);  // SCSI-2
  scsi::PutByte(data, 3, 0x02);  // response data format
  // Counts the bytes after this one: 56 - 5 = 51.
  scsi::PutByte(data, 4, kLength - 5);
  text(8, 8, vendor);
  text(16, 16, product);
  text(32, 4, revision);
  return data;
}

BusReply AnswerInquiry(const Request& request, const Bytes& data) {
  // Neither vital product data nor command support data is offered.
  if ((request[1] & (scsi::kInquiryEvpd | scsi::kInquiryCmdDt)) != 0 || request[2] != 0)
    return Check(scsi::kSenseInvalidFieldInCdb);
  return Allocated(data, scsi::Word16At(request.cdb, 3));
}

BusReply AnswerInquiry(const Request& request, const Bytes& data,
                       const std::optional<std::string>& unitSerialNumber) {
  // A request with the CmdDt bit goes to the plain version too, which refuses it.
  if ((request[1] & scsi::kInquiryEvpd) == 0 || (request[1] & scsi::kInquiryCmdDt) != 0)
    return AnswerInquiry(request, data);
  Bytes body;
  if (request[2] == scsi::vpd::kSupportedPages) {
    body.push_back(static_cast<char>(scsi::vpd::kSupportedPages));
    if (unitSerialNumber) body.push_back(static_cast<char>(scsi::vpd::kUnitSerialNumber));
  } else if (request[2] == scsi::vpd::kUnitSerialNumber && unitSerialNumber) {
    body = *unitSerialNumber;
  } else {
    return Check(scsi::kSenseInvalidFieldInCdb);
  }
  Bytes page(scsi::vpd::kHeaderLength, '\0');
  scsi::PutByte(page, 0, scsi::ByteAt(data, 0));  // the standard data's qualifier and type
  scsi::PutByte(page, scsi::vpd::kPageCode, request[2]);
  // The length leaves out the header: a 10-character serial number gives 10.
  scsi::PutWord16(page, scsi::vpd::kPageLength, static_cast<uint16_t>(body.size()));
  return Allocated(page + body, scsi::Word16At(request.cdb, 3));
}

std::string UnknownDiskId(int drive) {
  return "U" + std::to_string(drive);
}

std::string DiskId(int cell) {
  // Pads to two digits: cell 7 gives D07, cell 12 gives D12.
  std::string digits = std::to_string(cell);
  if (digits.size() < 2) digits.insert(0, "0");
  return "D" + digits;
}

}  // namespace vintrel::emulator
