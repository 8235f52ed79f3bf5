#pragma once
// What the program says about its iSCSI sessions, in its own words: one sentence for each thing
// that can happen to a session, written once here for every front end. What libiscsi or the
// system said follows after a colon only where it tells more than the sentence does.

#include <string>

#include "scsi/iscsi_url.h"

namespace vintrel::scsi {

enum class IscsiEvent {
  kRefused,         // nothing listens at the portal
  kUnreachable,     // the portal's host cannot be reached (no route, no answer to connect)
  kUnknownHost,     // the host name resolves to no address
  kNoAnswer,        // connected, but the login had no answer in time
  kTargetNotFound,  // the portal serves no such target
  kLoginRefused,    // CHAP: the user or password is wrong, or CHAP is needed and none was given
  kNotAuthorized,   // the target lets no initiator of this address log in
  kNoPassword,      // a CHAP user is given without the password's variable
  kLost,            // an open session broke
  kNoLunList,       // the target did not answer REPORT LUNS
  kNoSession,       // libiscsi cannot make a session at all
  kOther,           // anything else: what libiscsi said follows
};

struct IscsiFailure {
  IscsiEvent event = IscsiEvent::kOther;
  std::string detail;  // libiscsi's or the system's text; shown only where it adds something
};

// The sentence for `failure` at `address`, ending in a full stop, without the program's name in
// front. `user` is the CHAP user of the login, if any.
std::string IscsiMessage(const IscsiFailure& failure, const IscsiAddress& address,
                         const std::string& user = {});

}  // namespace vintrel::scsi
