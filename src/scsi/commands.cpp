#include "scsi/commands.h"

#include "common/screen.h"
#include "scsi/cdb.h"
#include "scsi/command.h"

namespace vintrel::scsi {
namespace {

// Three TEST UNIT READY probes; only the third decides.
bool ReadinessPreamble(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                       std::string& errorText) {
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  return jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
}

}  // namespace

bool jbTestUnitReady(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                     std::string& errorText) {
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TestUnitReadyCdb(), TimeoutClass::Probe, kTimeoutOnText));
}

bool jbInquiry(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
               Bytes& data) {
  // An empty drive is not ready, yet answers INQUIRY: only a probe that failed otherwise holds
  // the command back.
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  int probe = 0;
  if (!ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                      Command::NoData(TestUnitReadyCdb(), TimeoutClass::Probe, kTimeoutOnText),
                      nullptr, &probe) &&
      !(probe == kErrorCheckCondition && MediumNotPresent(aspi.SenseBuffer())))
    return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(InquiryCdb(), TimeoutClass::Probe, kInquiryLength), &data);
}

bool jbModeSense(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 Bytes& data, int16_t pageCode) {
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(ModeSenseCdb(static_cast<uint8_t>(pageCode)),
                                    TimeoutClass::Status, kModeSenseLength),
                        &data);
}

bool jbModeSelect(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t capacity) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::Out(ModeSelectCdb(), TimeoutClass::Status,
                                     ModeSelectList(capacity), kTimeoutOnText));
}

bool jbPreventAllow(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    int16_t prevent) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(PreventAllowCdb(prevent), TimeoutClass::Status));
}

bool jbInitElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(InitElementStatusCdb(), TimeoutClass::Motion));
}

bool jbReadElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText, Bytes& data, int16_t elementType) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(ReadElementStatusCdb(elementType), TimeoutClass::Status,
                                    kReadElementStatusLength),
                        &data);
}

bool jbMoveMedium(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t source, int16_t destination) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(MoveMediumCdb(source, destination), TimeoutClass::Motion));
}

bool jbTrayEject(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 int16_t capacity) {
  if (!jbModeSelect(hostAdapter, scsiId, aspi, errorText, capacity)) return false;
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TrayEjectCdb(), TimeoutClass::Motion));
}

bool jbTrayLoad(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText) {
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TrayLoadCdb(), TimeoutClass::Motion));
}

bool jbCleanDrive(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t drive) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  SetPointer(Pointer::Hourglass);
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(CleanDriveCdb(drive), TimeoutClass::Motion));
}

}  // namespace vintrel::scsi
