/*
 * Implements the command routines as short sequences of readiness probes followed by the command
 * proper, each step going through ExecuteCommand. A failed deciding probe ends the routine before
 * its command is sent. Reading element status is the one routine with a variable number of
 * commands: a first short read tells the report's full length, and a longer report is read again,
 * whole or in pieces. All state lives in the caller's pass-through and error text, and a probe
 * that fails without ending the routine still leaves its message in that text.
 */
#include "scsi/commands.h"

#include <algorithm>

#include "common/screen.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/replies.h"

namespace vintrel::scsi {
namespace {

// Three TEST UNIT READY probes; only the third decides.
bool ReadinessPreamble(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                       std::string& errorText) {
  // A device drops a unit attention once it has reported it, so the ignored probes can use up such
  // conditions before the third one counts. Their messages may remain in `errorText` even when the
  // third succeeds; only the returned bool tells success.
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
  return jbTestUnitReady(hostAdapter, scsiId, aspi, errorText);
}

namespace es = element_status;

// The largest allocation length one READ ELEMENT STATUS may carry on this backend.
std::size_t LargestElementStatusRead(PassThrough& aspi) {
  constexpr std::size_t kAllocationField = 0xFFFFFF;  // 24 bits
  const int32_t largest = aspi.MaxTransferLength();
  // A backend that answers 0 or less sets no bound of its own, which leaves the 24-bit field as
  // the limit.
  const auto bound = largest > 0 ? static_cast<std::size_t>(largest) : kAllocationField;
  // Never less than the 255 bytes of the first read, which also keeps the subtraction of the
  // header size in ReadElementStatusInPieces from wrapping below zero.
  return std::max<std::size_t>(std::min(bound, kAllocationField), kReadElementStatusLength);
}

bool ReadElementStatusOnce(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                           std::string& errorText, Bytes& data, int16_t elementType, uint16_t start,
                           std::size_t allocation) {
  // The same allocation goes into the CDB and into the transfer length. No probes are sent here;
  // the caller has already run them.
  return ExecuteCommand(
      hostAdapter, scsiId, aspi, errorText,
      Command::In(ReadElementStatusCdb(elementType, start, static_cast<uint32_t>(allocation)),
                  TimeoutClass::Status, static_cast<int>(allocation)),
      &data);
}

// A report larger than one transfer, read in pieces by starting address and put together as the
// library would have sent it at once: one page of the element type asked for. `first` is the
// first piece's reply (its headers come from there). A piece that brings no descriptor ends the
// reading; what came by then is the report.
bool ReadElementStatusInPieces(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                               std::string& errorText, Bytes& data, int16_t elementType,
                               const Bytes& first, std::size_t largest) {
  const std::size_t length = Word16At(first, es::kPageDescriptorLength);
  // A zero descriptor length would be divided by below, and a reply that ends before the first
  // descriptor has no full headers to build on. Such a reply is handed back as it came, as a
  // success.
  if (length == 0 || !Holds(first, es::kFirstDescriptor, 0)) {
    data = first;
    return true;
  }
  constexpr std::size_t kElementCount = 2;  // bytes 2 and 3 of the data header
  // The smaller of two counts: what the page's byte count holds and what the data header states.
  // With 5200 bytes of 52-byte descriptors and a header count of 120, 100 are wanted.
  const std::size_t wanted = std::min<std::size_t>(Word24At(first, es::kPageByteCount) / length,
                                                   Word16At(first, kElementCount));
  // Whole descriptors that fit in one transfer after the headers. With 16 bytes of headers, a
  // limit of 4096 and descriptors of 52 bytes, that is 4080 / 52 = 78, so 100 elements take a
  // piece of 78 and one of 22.
  const std::size_t perPiece = (largest - es::kFirstDescriptor) / length;
  Bytes descriptors;
  std::size_t count = 0;
  auto start = StartingElementOf(elementType);
  while (count < wanted) {
    const std::size_t allocation =
        es::kFirstDescriptor + length * std::min(perPiece, wanted - count);
    Bytes piece;
    // A failed piece fails the whole read. What was gathered so far is in locals, so `data` is
    // untouched.
    if (!ReadElementStatusOnce(hostAdapter, scsiId, aspi, errorText, piece, elementType, start,
                               allocation))
      return false;
    // Counts descriptors from the front of the piece, up to the first one not reported or the
    // number still wanted.
    std::size_t got = 0;
    while (count + got < wanted && es::DescriptorReported(piece, got, length)) ++got;
    // Without this the same start address would be asked for again without end.
    if (got == 0) break;
    // Only descriptors are kept; the headers of each piece are dropped.
    descriptors += piece.substr(es::kFirstDescriptor, got * length);
    count += got;
    const std::size_t last = es::kFirstDescriptor + (got - 1) * length;
    // Addresses rise from piece to piece; a library that answers otherwise has said all it will.
    const uint16_t lastAddress = Word16At(piece, last);
    // Guards the end of the loop: each round must move `start` upwards, and 0xFFFF + 1 would wrap
    // to 0. The descriptors of this piece are already added. Normally a piece from 3 whose last
    // address is 80 makes the next one start at 81.
    if (lastAddress < start || lastAddress == 0xFFFF) break;
    start = static_cast<uint16_t>(lastAddress + 1);
  }
  // The first reply's headers describe its own report, so the counts are rewritten to match what
  // was gathered. The report byte count covers everything after the data header: 100 descriptors
  // of 52 bytes give 5200 for the page and 5208 for the report.
  Bytes whole = first.substr(0, es::kFirstDescriptor);
  PutWord16(whole, 2, static_cast<uint16_t>(count));  // number of elements available
  PutWord24(
      whole, es::kReportByteCount,
      static_cast<uint32_t>(es::kFirstDescriptor - es::kDataHeaderLength + descriptors.size()));
  PutWord24(whole, es::kPageByteCount, static_cast<uint32_t>(descriptors.size()));
  data = whole + descriptors;
  return true;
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
  // The third probe is sent directly, not through ReadinessPreamble, because its error number is
  // needed. The sense buffer is looked at only after a check condition, and before another command
  // is sent. For an empty drive the probe's message stays in `errorText` although the INQUIRY may
  // succeed.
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
  // There is no deciding third probe, so MODE SENSE is sent even to a target that is not ready,
  // and its own result is the answer.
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
  // The transfer length is taken from the list itself, 18 bytes, and must stay equal to the length
  // in the CDB.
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
  // Runs in the time-out class of the moving commands, not in that of the status reads.
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(InitElementStatusCdb(), TimeoutClass::Motion));
}

bool jbReadElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText, Bytes& data, int16_t elementType) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  // Kept apart from `data`, so that a failing second read does not leave the caller with a cut
  // report.
  Bytes first;
  if (!ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                      Command::In(ReadElementStatusCdb(elementType), TimeoutClass::Status,
                                  kReadElementStatusLength),
                      &first))
    return false;
  // The header tells how long the whole report is: a library with more or longer descriptors
  // than 255 bytes hold is asked again for all of it, in pieces beyond the backend's largest
  // transfer.
  const std::size_t whole = es::WholeReportLength(first);
  if (whole <= first.size()) {
    data = std::move(first);
    return true;
  }
  const std::size_t largest = LargestElementStatusRead(aspi);
  // With 16 bytes of headers and 52-byte descriptors, the first read holds four whole ones. Twenty
  // make 1056 bytes, read again at once under a limit of 4096; a hundred make 5216 and go in
  // pieces.
  if (whole <= largest)
    return ReadElementStatusOnce(hostAdapter, scsiId, aspi, errorText, data, elementType,
                                 StartingElementOf(elementType), whole);
  return ReadElementStatusInPieces(hostAdapter, scsiId, aspi, errorText, data, elementType, first,
                                   largest);
}

bool jbMoveMedium(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t source, int16_t destination) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(MoveMediumCdb(source, destination), TimeoutClass::Motion));
}

bool jbTrayEject(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 int16_t capacity) {
  // The capacity has to reach the library before the eject. A full run sends eight commands, as
  // jbModeSelect probes three times itself; if a later step fails, the capacity has already been
  // sent.
  if (!jbModeSelect(hostAdapter, scsiId, aspi, errorText, capacity)) return false;
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TrayEjectCdb(), TimeoutClass::Motion));
}

bool jbInquiryVpd(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  Bytes& data, uint8_t page) {
  // INQUIRY is answered even while a unit attention is pending, so it can do without probes.
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::In(InquiryVpdCdb(page), TimeoutClass::Probe, kVpdLength), &data);
}

bool jbTrayLoad(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText) {
  // With no probes ahead of it, a pending unit attention fails this command itself.
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(TrayLoadCdb(), TimeoutClass::Motion));
}

bool jbCleanDrive(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t drive) {
  if (!ReadinessPreamble(hostAdapter, scsiId, aspi, errorText)) return false;
  // Set before the command because the call returns only when the command has ended. A failure
  // from here on leaves the hourglass too, so the caller has to restore the pointer in both cases.
  SetPointer(Pointer::Hourglass);
  return ExecuteCommand(hostAdapter, scsiId, aspi, errorText,
                        Command::NoData(CleanDriveCdb(drive), TimeoutClass::Motion));
}

}  // namespace vintrel::scsi
