#include "emulator/target.h"

#include <cstring>

#include "scsi/cdb.h"

namespace vintrel::emulator {

using scsi::Bytes;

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

BusReply Target::Handle(const Request& request) {
  // The power-on condition is reported once, on the first command whatever it is.
  if (unitAttention_) {
    unitAttention_ = false;
    return Check(scsi::kSensePowerOn);
  }
  if (request.cdb.empty()) return Check(scsi::kSenseInvalidFieldInCdb);
  const auto handler = handlers_.find(request[0]);
  if (handler == handlers_.end()) return Check(scsi::kSenseInvalidOpcode);
  if (static_cast<int>(request.cdb.size()) != CdbLengthOf(request[0]))
    return Check(scsi::kSenseInvalidFieldInCdb);
  return handler->second(request);
}

LibraryState::LibraryState(const Profile& profile)
    : driveCount(profile.driveCount),
      capacity(profile.trayEjectCapacity),
      temperature(profile.temperatureCode),
      operatorTakesExported(profile.operatorTakesExported),
      operatorInserts(profile.operatorInserts),
      emptyDriveNotReady(profile.emptyDriveNotReady) {
  for (int cell : profile.diskCells)
    elements[CellElement(cell)] = {DiskId(cell), CellElement(cell)};
  if (profile.cleaningCartridgeCell) {
    const int element = CellElement(*profile.cleaningCartridgeCell);
    elements[element] = {kCleaningCartridge, element};
  }
  for (int cell : profile.unavailableCells) unavailable[cell] = true;
  for (int d = 0; d < driveCount; ++d) {
    const DriveSetup& setup = profile.drives[d];
    if (setup.diskFromCell)
      elements[d + 1] = {DiskId(*setup.diskFromCell), CellElement(*setup.diskFromCell)};
    cleaningCount[d] = setup.headCleaningCount;
    needsCleaning[d] = setup.needsCleaning;
  }
}

bool LibraryState::CellOut(int cell) const {
  switch (tray) {
    case TrayState::In:
      return false;
    case TrayState::WholeOut:
      return true;
    case TrayState::MagazineOut:
      return cell < 12;
    case TrayState::TwoMagazinesOut:
      return cell < 24;
    case TrayState::SlotOut:
      return cell == kImportExportCell;
  }
  return false;
}

Bytes StandardInquiry(uint8_t deviceType, bool removable, const char* vendor, const char* product,
                      const char* revision) {
  constexpr std::size_t kLength = 56;
  Bytes data(kLength, '\0');
  auto text = [&data](std::size_t offset, std::size_t length, const char* value) {
    const std::size_t n = std::min(length, std::strlen(value));
    data.replace(offset, length, std::string(value, n) + std::string(length - n, ' '));
  };
  scsi::PutByte(data, 0, deviceType);
  scsi::PutByte(data, 1, removable ? 0x80 : 0x00);
  scsi::PutByte(data, 2, 0x02);  // SCSI-2
  scsi::PutByte(data, 3, 0x02);  // response data format
  scsi::PutByte(data, 4, kLength - 5);
  text(8, 8, vendor);
  text(16, 16, product);
  text(32, 4, revision);
  return data;
}

BusReply AnswerInquiry(const Request& request, const Bytes& data) {
  // Neither vital product data nor command support data is offered.
  if ((request[1] & 0x03) != 0 || request[2] != 0) return Check(scsi::kSenseInvalidFieldInCdb);
  return Allocated(data, scsi::Word16At(request.cdb, 3));
}

std::string DiskId(int cell) {
  std::string digits = std::to_string(cell);
  if (digits.size() < 2) digits.insert(0, "0");
  return "D" + digits;
}

}  // namespace vintrel::emulator
