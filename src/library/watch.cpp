/*
 * Wraps the pass-through instances a factory makes, so that commands to the library and the unit
 * attentions it answers are recorded in one State, shared by the LibraryWatch and its wrappers and
 * guarded by its mutex. Transfer works on both sides of the real command: before it, the command
 * may be refused or noted as a change; after it, the sense data is sorted. TakeChanged and
 * TakeAttention read and reset what was recorded, and taking the attention is what lets acting
 * commands through again.
 */
#include "library/watch.h"

#include <utility>

#include "common/identity.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/command.h"
#include "scsi/replies.h"
#include "scsi/sense.h"

namespace vintrel::library {
namespace {

// Commands that act on what the program believes the library holds.
bool Acts(uint8_t opcode) {
  return opcode == scsi::opcode::kMoveMedium || opcode == scsi::opcode::kTrayEject ||
         opcode == scsi::opcode::kTrayLoad || opcode == scsi::opcode::kCleanDrive ||
         opcode == scsi::opcode::kModeSelect6;
}

// Commands after which others should read the inventory again.
bool Changes(uint8_t opcode) {
  // Mode select is in Acts but not here: it alters settings, not where cartridges are.
  return opcode == scsi::opcode::kMoveMedium || opcode == scsi::opcode::kTrayEject ||
         opcode == scsi::opcode::kTrayLoad || opcode == scsi::opcode::kCleanDrive;
}

// The refusal is kept per instance, so one wrapper's blocked command does not alter the sense
// another wrapper reports; only state_ is shared.
class WatchingPassThrough : public scsi::ForwardingPassThrough {
 public:
  WatchingPassThrough(std::shared_ptr<LibraryWatch::State> state,
                      std::unique_ptr<scsi::PassThrough> inner)
      : ForwardingPassThrough(std::move(inner)), state_(std::move(state)) {}

  int Transfer(scsi::DataPhase phase, const scsi::Bytes& dataOut, int length,
               scsi::Bytes& dataIn) noexcept override {
    // A refusal covers one command; from here on SenseBuffer answers for the real device again.
    blocked_ = false;
    const scsi::Bytes cdb = SizedCdb();
    const uint8_t op = scsi::ByteAt(cdb, 0);
    const bool toLibrary =
        hostAdapter() == LibraryIdentity.hostAdapter && scsiId() == LibraryIdentity.scsiId;
    if (toLibrary) {
      // The mutex is held for this check only and not during the command, which may take long and
      // would hold up the other instances.
      const std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->armed && state_->pending != Attention::kNone && Acts(op)) {
        // Not sent: the library may no longer be what the command assumes.
        blocked_ = true;
        blockedSense_ = state_->sense;
        return scsi::kErrorCheckCondition;
      }
      // Noted before sending, so a command that then fails still counts as a change. A refused one
      // has returned above and does not.
      if (Changes(op)) state_->changed = true;
    }
    const int error = ForwardingPassThrough::Transfer(phase, dataOut, length, dataIn);
    if (!toLibrary) return error;
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (op == scsi::opcode::kTrayLoad && error == 0) state_->trayLoaded = true;
    if (error != scsi::kErrorCheckCondition) return error;
    const scsi::Bytes senseData = ForwardingPassThrough::SenseBuffer();
    const Attention attention = AttentionOf(senseData);
    if (attention == Attention::kNone) return error;
    // One media change is excused per successful tray load: after a load the first 06/28 is
    // dropped and clears the flag, a second one becomes pending.
    if (attention == Attention::kMediumChanged && state_->trayLoaded) {
      state_->trayLoaded = false;  // what our own tray load does
      return error;
    }
    // Reached by other attentions too, and before the armed test, so the excuse also ends during
    // start-up.
    state_->trayLoaded = false;
    if (!state_->armed) return error;
    // A reset outranks what else is pending: it asks the most of the program.
    if (state_->pending != Attention::kReset) {
      state_->pending = attention;
      state_->sense = senseData;
    }
    return error;
  }

  // A refused command never reached the device, whose own sense would belong to an earlier
  // command; the caller gets the attention's sense instead.
  scsi::Bytes SenseBuffer() override {
    return blocked_ ? blockedSense_ : ForwardingPassThrough::SenseBuffer();
  }

 private:
  std::shared_ptr<LibraryWatch::State> state_;
  bool blocked_ = false;
  scsi::Bytes blockedSense_;
};

}  // namespace

Attention AttentionOf(const scsi::Bytes& data) {
  const auto code = scsi::SenseCodeOf(data);
  if (!code || code->key != scsi::sense_key::kUnitAttention) return Attention::kNone;
  switch (code->asc) {
    case 0x28:
      return Attention::kMediumChanged;
    case 0x29:
      return Attention::kReset;
    case 0x2A:
      return Attention::kParametersChanged;
    default:
      return Attention::kNone;
  }
}

std::string AttentionText(Attention attention) {
  switch (attention) {
    case Attention::kReset:
      return "The library was reset; its inventory has been read again.";
    case Attention::kMediumChanged:
      return "The library reports that its media may have changed; its inventory has been read "
             "again.";
    case Attention::kParametersChanged:
      return "The library reports that its settings were changed; its inventory has been read "
             "again.";
    case Attention::kNone:
      break;
  }
  return {};
}

scsi::PassThroughFactory LibraryWatch::Wrap(scsi::PassThroughFactory base) {
  return [state = state_, base = std::move(base)]() -> std::unique_ptr<scsi::PassThrough> {
    // The factory and its wrappers hold the State themselves, so they may outlive the
    // LibraryWatch.
    return std::make_unique<WatchingPassThrough>(state, base());
  };
}

void LibraryWatch::Arm(bool armed) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // Disarming keeps a pending attention but stops it from blocking; arming again makes it block
  // again.
  state_->armed = armed;
}

bool LibraryWatch::TakeChanged() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->changed, false);
}

Attention LibraryWatch::TakeAttention() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // The stored sense goes with the attention; a wrapper that refused a command keeps its own copy.
  state_->sense.clear();
  return std::exchange(state_->pending, Attention::kNone);
}

Attention LibraryWatch::pending() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pending;
}

}  // namespace vintrel::library
