#pragma once
// The address of a library reached over iSCSI: iscsi://[user@]host[:port]/target-iqn, the form
// libiscsi reads, without a LUN (the target's LUNs are scanned). The CHAP password never comes
// from the address: only from the environment variable libiscsi reads for it.

#include <optional>
#include <string>

namespace vintrel::scsi {

inline constexpr const char* kChapPasswordVariable = "LIBISCSI_CHAP_PASSWORD";
inline constexpr const char* kChapUserVariable = "LIBISCSI_CHAP_USERNAME";
inline constexpr int kIscsiDefaultPort = 3260;

struct IscsiAddress {
  std::string host;  // a name, an IPv4 address or an IPv6 address (without its brackets)
  int port = kIscsiDefaultPort;
  std::string target;  // the target's name, %XX escapes decoded
  std::string user;    // the CHAP user; empty: none given

  // "host:port", an IPv6 address in brackets.
  std::string Portal() const;
};

// Answers nothing and sets `error` (a sentence that never repeats the address, which may hold a
// password) for an address that is not of the form above.
std::optional<IscsiAddress> ParseIscsiUrl(const std::string& url, std::string& error);

}  // namespace vintrel::scsi
