#pragma once
// Pieces of the disk workflows that the other workflows and the tests use.

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/catalog.h"
#include "inventory/model.h"
#include "operations/workflows.h"
#include "scsi/passthrough.h"

namespace vintrel::operations::detail {

enum class Readiness { kReady, kNoMedium, kTimedOut, kFailed };
// TEST UNIT READY to the drive until it answers GOOD, with `pause` between probes while it
// becomes ready (02/04) and a unit attention asked again at once; kTimedOut once
// `timeoutSeconds` have passed, with `errorText` the last probe's.
Readiness WaitUntilReady(scsi::PassThrough& aspi, int16_t hostAdapter, int16_t driveId,
                         double timeoutSeconds, const std::function<void(double)>& pause,
                         std::string& errorText);

// "The disk in cell 0005 is ARCHIVE-07, last seen in cell 0007 on 2026-12-01.", or the text for
// a cell that held another disk; empty when the probe found what the catalogue had.
std::string SwappedText(int cell, const catalog::DiskFacts& facts, const catalog::Before& before,
                        int64_t library, const inventory::Numbering& numbering = {});

// The row's label and tool tip for a disk of the catalogue.
inventory::DiskShown DiskShownOf(const catalog::Disk& disk);

// The disk probed in drive n came home to `homeElement`.
void RecordReturn(AppContext& ctx, int drive, int16_t homeElement);
// The cell's disk left through the slot (kExport) or an unknown disk came in (kImport); the row
// shows no label until a probe.
void RecordCellEvent(AppContext& ctx, int cell, catalog::How how);

}  // namespace vintrel::operations::detail
