#include "scsi/iscsi_messages.h"

#include <utility>

#include "common/text.h"

namespace vintrel::scsi {
namespace {

// {portal}, {host}, {target}, {user} and {variable} are filled in; `detail` says whether what
// libiscsi or the system said is worth a colon after the sentence.
struct Sentence {
  IscsiEvent event;
  const char* text;
  bool detail;
};

constexpr Sentence kSentences[] = {
    {IscsiEvent::kRefused, "The library at {portal} refused the connection", false},
    {IscsiEvent::kUnreachable, "The library at {portal} cannot be reached", true},
    {IscsiEvent::kUnknownHost, "No address is known for the name {host}", false},
    {IscsiEvent::kNoAnswer, "The library at {portal} did not answer the login in time", false},
    {IscsiEvent::kTargetNotFound,
     "The library at {portal} has no iSCSI target {target}, or does not let this computer reach it",
     false},
    {IscsiEvent::kLoginRefused,
     "The library at {portal} refused the login as {user}: check the user and the password in "
     "{variable}",
     false},
    {IscsiEvent::kNotAuthorized,
     "The library at {portal} does not let this computer log in to {target}", false},
    {IscsiEvent::kNoPassword,
     "The address names the CHAP user {user}, but {variable}, which holds the password, is not "
     "set",
     false},
    {IscsiEvent::kLost, "The connection to {portal} was lost", false},
    {IscsiEvent::kNoLunList,
     "The iSCSI target {target} at {portal} did not list its LUNs; none of them is scanned", false},
    {IscsiEvent::kNoSession, "No iSCSI session can be made", true},
    {IscsiEvent::kOther, "The login to the library at {portal} failed", true},
};

// Without CHAP the target may want it: the sentence says how to give it.
constexpr const char* kLoginRefusedWithoutUser =
    "The library at {portal} refused the login: it may want a CHAP user (iscsi://USER@{host}/...) "
    "and the password in {variable}";

void Fill(std::string& text, const std::string& field, const std::string& value) {
  for (std::size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size()))
    text.replace(at, field.size(), value);
}

// libiscsi's sentences end in a full stop, some in blanks after it.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
    text.pop_back();
  return text;
}

}  // namespace

std::string IscsiMessage(const IscsiFailure& failure, const IscsiAddress& address,
                         const std::string& user) {
  const Sentence* sentence = &kSentences[std::size(kSentences) - 1];
  for (const Sentence& s : kSentences)
    if (s.event == failure.event) sentence = &s;
  std::string text = sentence->text;
  if (failure.event == IscsiEvent::kLoginRefused && user.empty()) text = kLoginRefusedWithoutUser;
  // The address and the user's name come from outside: shown printable and short.
  Fill(text, "{portal}", Shown(address.Portal()));
  Fill(text, "{host}", Shown(address.host));
  Fill(text, "{target}", Shown(address.target));
  Fill(text, "{user}", Shown(user));
  Fill(text, "{variable}", kChapPasswordVariable);
  const std::string detail = Trimmed(failure.detail);
  if (sentence->detail && !detail.empty()) text += ": " + Shown(detail);
  return text + ".";
}

}  // namespace vintrel::scsi
