#include "scsi/iscsi_passthrough.h"

#include <algorithm>
#include <utility>

#include "common/program.h"
#include "common/text.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"

namespace vintrel::scsi {
namespace {

constexpr int kMaxIds = 16;
constexpr int kMaxCdbLength = 16;

// REPORT LUNS: 8-byte header (list length in bytes 0-3), then 8 bytes a LUN.
constexpr uint32_t kReportLunsLength = 8 + 8 * 256;
constexpr std::size_t kLunListLength = 0;
constexpr std::size_t kFirstLun = 8;
constexpr std::size_t kLunEntryLength = 8;
constexpr int kPeripheralAddressing = 0;  // bits 7-6 of the entry's first byte
constexpr int kFlatAddressing = 1;
constexpr unsigned kReportLunsTimeoutMs = timeout_ms::kProbe;
constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{4000};

}  // namespace

IscsiSession::IscsiSession(IscsiAddress address, IscsiSystem system)
    : address_(std::move(address)), system_(std::move(system)) {}

IscsiSession::~IscsiSession() {
  if (state_ == State::kOpen) system_.logout();
}

// Messages are made of the address, the user's name and fixed text, never of the password, so
// that nothing has to be taken out of them.
void IscsiSession::Report(const std::string& message) {
  system_.report(message);
}

void IscsiSession::GiveUp() {
  givenUp_ = true;
  if (system_.giveUp) system_.giveUp();
}

bool IscsiSession::Open() {
  if (state_ == State::kOpen) return true;
  if (givenUp_) return false;
  if (state_ == State::kFailed) {
    if (!retry_) return false;
    const auto now = system_.now();
    if (now < nextLogin_) system_.sleep(nextLogin_ - now);
    return Login(true);
  }
  return Login(false);
}

bool IscsiSession::Login(bool afterLoss) {
  // After a loss the user hears of it only when the session cannot be opened again: the failed
  // command's own text tells of a loss that was mended.
  auto fail = [&](const std::string& message, bool mayComeBack) {
    // Given up by the program: the operator asked for it and hears nothing more.
    if (givenUp_) {
      state_ = State::kFailed;
      retry_ = false;
      return false;
    }
    std::string said = ProgramName() + ": " + message;
    if (afterLoss)
      said = ProgramName() + ": " + IscsiMessage({IscsiEvent::kLost, {}}, address_) + "\n" + said;
    // Said once, not at every later attempt that meets the same.
    if (said != failure_) Report(said);
    failure_ = said;
    state_ = State::kFailed;
    // A target once reached may come back (one restarting); one never reached, or a password
    // that is missing, does not.
    retry_ = mayComeBack && wasOpen_;
    backoff_ = backoff_ == backoff_.zero()
                   ? std::chrono::steady_clock::duration(kFirstBackoff)
                   : std::min<std::chrono::steady_clock::duration>(2 * backoff_, kLongestBackoff);
    nextLogin_ = system_.now() + backoff_;
    return false;
  };
  if (givenUp_) return fail("", false);
  std::string user = address_.user;
  if (user.empty()) user = system_.environment(kChapUserVariable).value_or("");
  const std::string password =
      user.empty() ? std::string() : system_.environment(kChapPasswordVariable).value_or("");
  if (!user.empty() && password.empty())
    return fail(IscsiMessage({IscsiEvent::kNoPassword, {}}, address_, user), false);
  IscsiFailure failure;
  if (!system_.login(address_, user, password, failure))
    return fail(IscsiMessage(failure, address_, user), true);
  failure_.clear();
  state_ = State::kOpen;
  wasOpen_ = true;
  backoff_ = backoff_.zero();
  if (!lunsRead_) ReadLuns();
  return true;
}

void IscsiSession::ReadLuns() {
  lunsRead_ = true;
  luns_.assign(kMaxIds, false);
  const Bytes cdb = ReportLunsCdb(kReportLunsLength);
  // A unit attention may come first on a fresh session; the second answer counts.
  IscsiAnswer answer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    answer = system_.command(0, cdb, DataPhase::In, {}, static_cast<int>(kReportLunsLength),
                             kReportLunsTimeoutMs);
    if (answer.delivery != Delivery::kDelivered || answer.status != scsi_status::kCheckCondition)
      break;
  }
  if (answer.delivery != Delivery::kDelivered || answer.status != scsi_status::kGood) {
    Report(ProgramName() + ": " + IscsiMessage({IscsiEvent::kNoLunList, {}}, address_));
    return;
  }
  const Bytes& list = answer.data;
  const std::size_t end =
      std::min<std::size_t>(list.size(), kFirstLun + Word32At(list, kLunListLength));
  for (std::size_t entry = kFirstLun; entry + kLunEntryLength <= end; entry += kLunEntryLength) {
    const uint8_t first = ByteAt(list, entry);
    const int method = first >> 6;
    int lun = -1;
    if (method == kPeripheralAddressing && (first & 0x3F) == 0) lun = ByteAt(list, entry + 1);
    if (method == kFlatAddressing) lun = (first & 0x3F) << 8 | ByteAt(list, entry + 1);
    if (lun >= 0 && lun < kMaxIds) luns_[static_cast<std::size_t>(lun)] = true;
  }
}

int IscsiSession::IdCount() {
  if (!Open()) return 0;
  // LUNs 0 and 3 give 4: the count covers the gaps, and Execute answers 1000 for IDs 1 and 2.
  for (int lun = static_cast<int>(luns_.size()) - 1; lun >= 0; --lun) {
    if (luns_[static_cast<std::size_t>(lun)]) return lun + 1;
  }
  return 0;
}

int IscsiSession::Execute(int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut,
                          int length, unsigned timeoutMs, Bytes& dataIn, Bytes& sense,
                          TransportStatus& transport) noexcept {
  try {
    if (!Open()) return kErrorTimeout;
    if (lun < 0 || lun >= static_cast<int>(luns_.size()) || !luns_[static_cast<std::size_t>(lun)])
      return kErrorTimeout;
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    Bytes out;
    if (phase == DataPhase::Out) {
      out = dataOut.substr(0, size);
      out.resize(size, '\0');
    }
    IscsiAnswer answer = system_.command(lun, cdb, phase, out, static_cast<int>(size), timeoutMs);
    if (answer.delivery == Delivery::kNoAnswer) {
      // The target may still be working on it: a fresh session for the next command, so that
      // its late answer meets nothing.
      system_.logout();
      state_ = State::kClosed;
    } else if (answer.delivery == Delivery::kConnectionLost) {
      system_.logout();
      state_ = State::kClosed;
      Login(/*afterLoss=*/true);
    }
    if (answer.delivery == Delivery::kDelivered) {
      transport.scsiStatus = answer.status;
      if (phase == DataPhase::In)
        transport.residual = static_cast<int>(size - std::min(size, answer.data.size()));
    }
    const int number = ResultNumber(answer.delivery, answer.status, answer.sense.size());
    if (number == kErrorCheckCondition) sense = std::move(answer.sense);
    if (number == 0 && phase == DataPhase::In) {
      answer.data.resize(size, '\0');
      dataIn = std::move(answer.data);
    }
    return number;
  } catch (...) {
    return error::kTransport;
  }
}

std::string IscsiSession::ManagerDescription() const {
  return "libiscsi, portal " + address_.Portal() + ", " + address_.target;
}

// The target declares the value at the login, so the session is opened first.
int32_t IscsiSession::MaxTransferLength() {
  return Open() ? system_.dataSegmentLength() : 0;
}

IscsiPassThrough::IscsiPassThrough(std::shared_ptr<IscsiSession> session)
    : session_(std::move(session)) {}

int IscsiPassThrough::Transfer(DataPhase phase, const Bytes& dataOut, int length,
                               Bytes& dataIn) noexcept {
  KeepTransport({});
  if (cdbSize() < kCdb6 || cdbSize() > kMaxCdbLength) return error::kBadCommand;
  if (hostAdapter() != 0) return kErrorTimeout;
  try {
    Bytes cdb = SizedCdb();
    cdb.resize(static_cast<std::size_t>(cdbSize()), '\0');
    Bytes sense;
    TransportStatus transport;
    const int number = session_->Execute(scsiId(), cdb, phase, dataOut, length,
                                         TimeoutMs(timeoutClass()), dataIn, sense, transport);
    KeepTransport(transport);
    if (number == kErrorCheckCondition) KeepSense(PaddedSense(std::move(sense)));
    return number;
  } catch (...) {
    return error::kTransport;
  }
}

int IscsiPassThrough::HostAdapterMaxSCSIID() {
  return hostAdapter() == 0 ? session_->IdCount() : 0;
}

int32_t IscsiPassThrough::MaxTransferLength() {
  return hostAdapter() == 0 ? session_->MaxTransferLength() : 0;
}

}  // namespace vintrel::scsi
