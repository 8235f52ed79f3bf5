// The iSCSI backend's calls into libiscsi. libiscsi's own event loop is used through
// iscsi_service(), so that every command has a deadline of its own.
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "scsi/bytes.h"
#include "scsi/iscsi_passthrough.h"

namespace vintrel::scsi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kInitiatorName = "iqn.2024-01.org.vintrel:initiator";
constexpr auto kLoginTimeout = std::chrono::seconds(15);
constexpr auto kLogoutTimeout = std::chrono::seconds(2);
constexpr auto kServiceInterval = std::chrono::milliseconds(1000);
// How soon a login the program gives up ends.
constexpr auto kGiveUpInterval = std::chrono::milliseconds(50);
// RFC 7143: MaxRecvDataSegmentLength when the target declares none.
constexpr int32_t kDefaultDataSegmentLength = 8192;
// libiscsi logs each key of the target's login reply at this level.
constexpr int kLoginReplyLogLevel = 6;
constexpr const char* kDataSegmentKey = "TargetLoginReply: MaxRecvDataSegmentLength=";
// CHECK CONDITION: the sense data comes as data in, after its 2-byte length.
constexpr std::size_t kSenseLengthField = 2;

struct Completion {
  bool done = false;
  int status = 0;
};

void OnCompletion(iscsi_context*, int status, void*, void* privateData) {
  auto* completion = static_cast<Completion*>(privateData);
  completion->done = true;
  completion->status = status;
}

enum class Wait { kDone, kTimedOut, kBroken };

// Runs the session's events until `completion` is done or the deadline passes, or `givenUp` is
// set (looked at every kGiveUpInterval). `socketError`, when given, receives the error the socket
// reported (before libiscsi reads and clears it).
Wait RunUntil(iscsi_context* context, const Completion& completion, Clock::time_point deadline,
              int* socketError = nullptr, const std::atomic<bool>* givenUp = nullptr) {
  while (!completion.done) {
    const auto now = Clock::now();
    if (now >= deadline || (givenUp && *givenUp)) return Wait::kTimedOut;
    const int fd = iscsi_get_fd(context);
    if (fd < 0) return Wait::kBroken;
    const auto slice =
        std::min<Clock::duration>(deadline - now, givenUp ? kGiveUpInterval : kServiceInterval);
    pollfd descriptor{fd, static_cast<short>(iscsi_which_events(context)), 0};
    const int ready =
        ::poll(&descriptor, 1,
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::kBroken;
    if (socketError && ready > 0 && (descriptor.revents & (POLLERR | POLLHUP))) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
        *socketError = error;
    }
    // With nothing ready, a call without events lets libiscsi run its own timers.
    if (iscsi_service(context, ready == 0 ? 0 : descriptor.revents) < 0) return Wait::kBroken;
  }
  return Wait::kDone;
}

// iSCSI login status classes and details (RFC 7143, 11.13.5) as libiscsi quotes them at the
// end of its text: "Failed to log in to target. Status: Target not found(515)".
constexpr int kLoginAuthenticationFailure = 0x0201;
constexpr int kLoginAuthorizationFailure = 0x0202;
constexpr int kLoginTargetNotFound = 0x0203;
constexpr int kLoginTargetRemoved = 0x0204;

int LoginStatusIn(const std::string& text) {
  const std::size_t close = text.rfind(')');
  const std::size_t open = text.rfind('(', close);
  if (close == std::string::npos || open == std::string::npos || close - open < 2) return -1;
  const std::string digits = text.substr(open + 1, close - open - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(digits.c_str());
}

bool Resolves(const std::string& host) {
  addrinfo* found = nullptr;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// What a failed login was, from what the socket and libiscsi said.
IscsiFailure Classify(const IscsiAddress& address, bool started, Wait wait, int socketError,
                      const std::string& reason) {
  if (!started)
    return Resolves(address.host) ? IscsiFailure{IscsiEvent::kOther, reason}
                                  : IscsiFailure{IscsiEvent::kUnknownHost, {}};
  switch (socketError) {
    case 0:
      break;
    case ECONNREFUSED:
      return {IscsiEvent::kRefused, {}};
    default:
      return {IscsiEvent::kUnreachable, std::strerror(socketError)};
  }
  if (wait == Wait::kTimedOut) return {IscsiEvent::kNoAnswer, {}};
  switch (LoginStatusIn(reason)) {
    case kLoginAuthenticationFailure:
      return {IscsiEvent::kLoginRefused, {}};
    case kLoginAuthorizationFailure:
      return {IscsiEvent::kNotAuthorized, {}};
    case kLoginTargetNotFound:
    case kLoginTargetRemoved:
      return {IscsiEvent::kTargetNotFound, {}};
    default:
      break;
  }
  return {IscsiEvent::kOther, reason.empty() ? "the login failed" : reason};
}

class Libiscsi {
 public:
  ~Libiscsi() { Close(); }

  // From any thread: the login under way ends, and later ones do not start.
  void GiveUp() { givenUp_ = true; }

  bool Login(const IscsiAddress& address, const std::string& user, const std::string& password,
             IscsiFailure& failure) {
    Close();
    if (givenUp_) {
      failure = {IscsiEvent::kNoAnswer, {}};
      return false;
    }
    dataSegmentLength_ = kDefaultDataSegmentLength;
    context_ = iscsi_create_context(kInitiatorName);
    if (!context_) {
      failure = {IscsiEvent::kNoSession, {}};
      return false;
    }
    iscsi_set_targetname(context_, address.target.c_str());
    iscsi_set_session_type(context_, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(context_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    if (!user.empty()) {
      iscsi_set_initiator_username_pwd(context_, user.c_str(), password.c_str());
    }
    // libiscsi's own reconnect sends the commands in flight again; a move must never run twice,
    // so the backend re-establishes the session itself.
    iscsi_set_noautoreconnect(context_, 1);
    // The negotiated data segment length is in no getter: read it from the login's log.
    loggingIn_ = this;
    iscsi_set_log_fn(context_, &Libiscsi::OnLog);
    iscsi_set_log_level(context_, kLoginReplyLogLevel);
    login_ = Completion();
    Wait wait = Wait::kBroken;
    bool started = false;
    int socketError = 0;
    if (iscsi_full_connect_async(context_, address.Portal().c_str(), -1, OnCompletion, &login_) ==
        0) {
      started = true;
      wait = RunUntil(context_, login_, Clock::now() + kLoginTimeout, &socketError, &givenUp_);
    }
    iscsi_set_log_level(context_, 0);
    loggingIn_ = nullptr;
    if (wait == Wait::kDone && login_.status == SCSI_STATUS_GOOD) return true;
    const char* reason = iscsi_get_error(context_);
    failure = Classify(address, started, wait, socketError, reason ? reason : "");
    Close();
    return false;
  }

  IscsiAnswer Command(int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut, int length,
                      unsigned timeoutMs) {
    IscsiAnswer answer;
    if (!context_) {
      answer.delivery = Delivery::kConnectionLost;
      return answer;
    }
    const int direction = phase == DataPhase::In    ? SCSI_XFER_READ
                          : phase == DataPhase::Out ? SCSI_XFER_WRITE
                                                    : SCSI_XFER_NONE;
    // libiscsi copies the CDB into the task and only reads the data out, which stays alive
    // until the command is done: neither needs a copy of its own.
    auto* cdbBytes = reinterpret_cast<unsigned char*>(const_cast<char*>(cdb.data()));
    scsi_task* task = scsi_create_task(static_cast<int>(cdb.size()), cdbBytes, direction,
                                       phase == DataPhase::None ? 0 : length);
    if (!task) {
      answer.delivery = Delivery::kFailed;
      return answer;
    }
    iscsi_data data{dataOut.size(),
                    reinterpret_cast<unsigned char*>(const_cast<char*>(dataOut.data()))};
    Completion completion;
    Wait wait = Wait::kBroken;
    if (iscsi_scsi_command_async(context_, lun, task, OnCompletion,
                                 phase == DataPhase::Out ? &data : nullptr, &completion) == 0) {
      wait = RunUntil(context_, completion, Clock::now() + std::chrono::milliseconds(timeoutMs));
    }
    if (wait != Wait::kDone) {
      // No callback may reach `completion` once this function has returned.
      iscsi_scsi_cancel_task(context_, task);
      answer.delivery = wait == Wait::kTimedOut ? Delivery::kNoAnswer : Delivery::kConnectionLost;
    } else {
      Read(completion.status, *task, answer);
    }
    scsi_free_scsi_task(task);
    return answer;
  }

  void Close() {
    if (!context_) return;
    if (iscsi_is_logged_in(context_)) {
      logout_ = Completion();
      if (iscsi_logout_async(context_, OnCompletion, &logout_) == 0) {
        RunUntil(context_, logout_, Clock::now() + kLogoutTimeout);
      }
    }
    iscsi_destroy_context(context_);
    context_ = nullptr;
  }

  int32_t DataSegmentLength() const { return dataSegmentLength_; }

 private:
  void Read(int status, const scsi_task& task, IscsiAnswer& answer) {
    const char* received = reinterpret_cast<const char*>(task.datain.data);
    const std::size_t size = received ? static_cast<std::size_t>(std::max(task.datain.size, 0)) : 0;
    switch (status) {
      case SCSI_STATUS_CANCELLED:
        // Nothing here aborts a command: libiscsi cancels what was in flight when the
        // connection broke.
        answer.delivery = Delivery::kConnectionLost;
        return;
      case SCSI_STATUS_TIMEOUT:
        answer.delivery = Delivery::kNoAnswer;
        return;
      case SCSI_STATUS_ERROR:
        answer.delivery =
            iscsi_is_logged_in(context_) ? Delivery::kFailed : Delivery::kConnectionLost;
        return;
      default:
        break;
    }
    answer.delivery = Delivery::kDelivered;
    answer.status = status;
    if (status == SCSI_STATUS_CHECK_CONDITION) {
      const Bytes sense(received, size);
      answer.sense = TextAt(sense, kSenseLengthField, Word16At(sense, 0));
    } else {
      answer.data.assign(received, size);
    }
  }

  static void OnLog(int, const char* message) {
    if (!loggingIn_ || !message) return;
    const char* at = std::strstr(message, kDataSegmentKey);
    if (!at) return;
    const long value = std::strtol(at + std::strlen(kDataSegmentKey), nullptr, 10);
    if (value > 0 && value <= INT32_MAX)
      loggingIn_->dataSegmentLength_ = static_cast<int32_t>(value);
  }

  static thread_local Libiscsi* loggingIn_;
  iscsi_context* context_ = nullptr;
  // libiscsi may call back for the login and the logout as late as iscsi_destroy_context().
  Completion login_;
  Completion logout_;
  int32_t dataSegmentLength_ = kDefaultDataSegmentLength;
  std::atomic<bool> givenUp_{false};  // set from any thread
};

thread_local Libiscsi* Libiscsi::loggingIn_ = nullptr;

}  // namespace

IscsiSystem::IscsiSystem() {
  auto library = std::make_shared<Libiscsi>();
  login = [library](const IscsiAddress& address, const std::string& user,
                    const std::string& password, IscsiFailure& failure) {
    return library->Login(address, user, password, failure);
  };
  command = [library](int lun, const Bytes& cdb, DataPhase phase, const Bytes& dataOut, int length,
                      unsigned timeoutMs) {
    return library->Command(lun, cdb, phase, dataOut, length, timeoutMs);
  };
  logout = [library] { library->Close(); };
  dataSegmentLength = [library] { return library->DataSegmentLength(); };
  giveUp = [library] { library->GiveUp(); };
  environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  report = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  now = [] { return std::chrono::steady_clock::now(); };
  sleep = [](std::chrono::steady_clock::duration wait) { std::this_thread::sleep_for(wait); };
}

}  // namespace vintrel::scsi
