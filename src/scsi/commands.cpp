#include "scsi/commands.h"

#include "common/screen.h"
#include "scsi/cdb.h"
#include "scsi/command.h"

namespace vintrel::scsi {

bool jbTestUnitReady(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                     std::string& errorText) {
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TestUnitReadyCdb(), kTimeoutOnText));
}

bool jbInquiry(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
               Bytes& data) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(InquiryCdb(), kInquiryLength), &data);
}

bool jbModeSense(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 Bytes& data, int16_t pageCode) {
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(ModeSenseCdb(static_cast<uint8_t>(pageCode)), kModeSenseLength),
                        &data);
}

bool jbModeSelect(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t capacity) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::Out(ModeSelectCdb(), ModeSelectList(capacity), kTimeoutOnText));
}

bool jbPreventAllow(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    int16_t prevent) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(PreventAllowCdb(prevent)));
}

bool jbInitElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(InitElementStatusCdb()));
}

bool jbReadElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText, Bytes& data, int16_t elementType) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(ReadElementStatusCdb(elementType), kReadElementStatusLength),
                        &data);
}

bool jbMoveMedium(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t source, int16_t destination) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(MoveMediumCdb(source, destination)));
}

bool jbTrayEject(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 int16_t capacity) {
  if (!jbModeSelect(hostAdapter, scsiId, aspi, errorText, capacity)) return false;
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText, Command::NoData(TrayEjectCdb()));
}

bool jbTrayLoad(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText) {
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText, Command::NoData(TrayLoadCdb()));
}

bool jbCleanDrive(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t drive) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  SetPointer(Pointer::Hourglass);
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(CleanDriveCdb(drive)));
}

}  // namespace vintrel::scsi
