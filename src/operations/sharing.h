#pragma once
// The library shared with other programs: following what they did, and the library changing
// under a workflow (a unit attention).

#include <string>
#include <vector>

#include "library/watch.h"
#include "operations/workflow_support.h"
#include "operations/workflows.h"

namespace vintrel::operations {

// What another program (`who`, e.g. "vintrelctl") did, from where the model showed each disk
// before and where the library holds it now: one sentence per disk that moved, e.g.
// "vintrelctl moved disk 0007 into drive 2."
std::vector<std::string> MoveSentences(const detail::Placement& before,
                                       const detail::Placement& after, const std::string& who);

// After another program changed the library: READ ELEMENT STATUS only, rows and panels rebuilt,
// the selected row kept, each disk `who` put into a drive marked as its (model.loadedBy); what
// changed, as MoveSentences says it (a failed read answers its reason and leaves the model as it
// was). Shows no box.
std::vector<std::string> FollowOthers(AppContext& ctx, const std::string& who);

// The library said it may differ from the model: after a reset it takes its inventory first
// (INITIALIZE ELEMENT STATUS), then the inventory is read again, the tray locked again where the
// program had it locked (a reset releases it), and a box (information, AppTitle) says so.
void AfterAttention(AppContext& ctx, library::Attention attention);

}  // namespace vintrel::operations
