#pragma once
// The command routines. Each addresses one target, sends its readiness preamble, then one command,
// and answers true, or false with the error text set. The error text belongs to the caller: it is
// written only when a step fails and never cleared. Data of a data-in routine is replaced only on
// success.

#include <cstdint>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

// No preamble; the readiness probe of every other routine.
bool jbTestUnitReady(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                     std::string& errorText);
// Three probes, then standard INQUIRY of 63 bytes; a third probe that finds no medium (an empty
// drive) does not hold it back.
bool jbInquiry(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
               Bytes& data);
// No preamble: INQUIRY of the vital product data page `page` (scsi/vpd.h), 255 bytes.
bool jbInquiryVpd(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  Bytes& data, uint8_t page);
// Two probes whose results are ignored, then MODE SENSE(6) of 255 bytes.
bool jbModeSense(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 Bytes& data, int16_t pageCode);
// Three probes, then MODE SELECT(6) with page 0x30 carrying the tray eject capacity.
bool jbModeSelect(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t capacity);
// Three probes, then PREVENT/ALLOW MEDIUM REMOVAL: 1 locks the tray, 0 unlocks it.
bool jbPreventAllow(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                    int16_t prevent);
bool jbInitElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText);
// Three probes, then READ ELEMENT STATUS of 255 bytes for element type 1, 2 or 4. When its header
// counts a longer report, the routine asks again for the whole of it (the data then has the
// report's length), in pieces by starting address where it exceeds the backend's largest
// transfer, put together as one report.
bool jbReadElementStatus(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi,
                         std::string& errorText, Bytes& data, int16_t elementType);
bool jbMoveMedium(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t source, int16_t destination);
// jbModeSelect with the capacity first (its failure is this routine's), then three probes and
// the vendor tray eject.
bool jbTrayEject(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                 int16_t capacity);
// No preamble.
bool jbTrayLoad(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText);
// Three probes; once they pass the pointer becomes the hourglass and stays so.
bool jbCleanDrive(int16_t hostAdapter, int16_t scsiId, PassThrough& aspi, std::string& errorText,
                  int16_t drive);

}  // namespace vintrel::scsi
