#pragma once
// What a program notices on its way to the library: whether a workflow sent anything that
// changes what the library holds (others then read it again), and unit attentions that say the
// library changed under the program.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::library {

// A unit attention from the library that says the library may differ from what a program knows.
enum class Attention {
  kNone,
  kMediumChanged,      // 06/28: a door or magazine was opened
  kReset,              // 06/29: power on or reset; the library lost its inventory and tray lock
  kParametersChanged,  // 06/2A: another initiator changed its settings
};
// The attention in the sense data; kNone for any other condition.
Attention AttentionOf(const scsi::Bytes& sense);
// The box a program shows once it has read the inventory again.
std::string AttentionText(Attention attention);

// Watches what every pass-through instance it makes sends to the library (adapter and ID of
// LibraryIdentity): whether a command was sent that may move a cartridge or the tray, and unit
// attentions. Once armed, an attention stops every command that would act on what the program
// knows (moves, tray, cleaning, mode select): it fails with the attention's sense, without being
// sent, until the attention is taken. A media change right after this program's own tray load is
// what that load does, not news.
class LibraryWatch {
 public:
  LibraryWatch() : state_(std::make_shared<State>()) {}

  scsi::PassThroughFactory Wrap(scsi::PassThroughFactory base);

  // From now on attentions count (after the start-up, which reads everything anyway).
  void Arm(bool armed);
  // Whether a changing command was sent since the last call.
  bool TakeChanged();
  // The pending attention, if any, and forgets it.
  Attention TakeAttention();
  Attention pending() const;

  struct State {
    mutable std::mutex mutex;
    bool armed = false;
    bool changed = false;
    bool trayLoaded = false;  // our own tray load since the last attention
    Attention pending = Attention::kNone;
    scsi::Bytes sense;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vintrel::library
