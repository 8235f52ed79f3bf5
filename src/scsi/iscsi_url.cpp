/*
 * Takes an iSCSI URL apart into user, host, port and target name, and joins host and port again
 * into the portal text that the login hands to libiscsi. The parser cuts at the first slash, then
 * takes the user, the host and the port from the left part and the target from the right, so a
 * fault in the host is reported before one in the target. The first fault ends the parse with an
 * empty result and one sentence in the caller's error string, which success leaves untouched.
 * Nothing is kept between calls.
 */
#include "scsi/iscsi_url.h"

#include <cctype>

namespace vintrel::scsi {
namespace {

constexpr const char* kScheme = "iscsi://";
constexpr const char* kForm = "iscsi://[user@]host[:port]/target-iqn";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes, as libiscsi decodes target names; false for a broken escape.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // %3A gives 3 * 16 + 10 = 58, a colon. The loop's own step passes the percent sign, the line
    // below the two digits.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// A byte that would cut a C string short (libiscsi's) or act on a terminal.
bool HasControl(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool Fail(std::string& error, const std::string& why) {
  error = "bad iSCSI address: " + why + " (the form is " + kForm + ")";
  return false;
}

}  // namespace

std::string IscsiAddress::Portal() const {
  // The host is stored without brackets, so a colon in it can only mean IPv6; the brackets keep
  // its colons apart from the port's.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<IscsiAddress> ParseIscsiUrl(const std::string& url, std::string& error) {
  const std::string scheme = kScheme;
  if (HasControl(url)) {
    Fail(error, "it holds a control character");
    return std::nullopt;
  }
  if (url.compare(0, scheme.size(), scheme) != 0) {
    Fail(error, std::string("it must begin with ") + kScheme);
    return std::nullopt;
  }
  std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  IscsiAddress address;

  // The last @ separates, so a user name may itself contain one.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    address.user = authority.substr(0, at);
    authority.erase(0, at + 1);
    // libiscsi reads user%password; the usual URL form is user:password.
    if (address.user.find('%') != std::string::npos ||
        address.user.find(':') != std::string::npos) {
      // The text quotes nothing of the address, so the password is not repeated in the message.
      error = std::string(
                  "the iSCSI address holds a password, and a password on the command line can be "
                  "read by every user of this machine; give only the user in the address and the "
                  "password in the environment variable ") +
              kChapPasswordVariable;
      return std::nullopt;
    }
    if (address.user.empty()) {
      Fail(error, "the user before @ is empty");
      return std::nullopt;
    }
  }

  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      Fail(error, "an IPv6 address lacks its closing bracket");
      return std::nullopt;
    }
    // In [::1]:3261 the bracket closes at index 4, so three characters, ::1, are the host and
    // :3261 is left over.
    address.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      Fail(error, "only a port may follow the IPv6 address");
      return std::nullopt;
    }
    if (!after.empty()) port = after.substr(1);
    if (after == ":") port = ":";  // an empty port is refused below
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    // An IPv6 address without brackets is cut here too: fe80::1 gives the port text ":1", which
    // the digit check refuses.
    address.host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) port = ":";
  } else {
    address.host = authority;
  }
  if (address.host.empty()) {
    Fail(error, "the host is missing");
    return std::nullopt;
  }
  // An empty text means that no port was given and leaves the default in place; the lone colon set
  // above is no digit and so fails.
  if (!port.empty()) {
    long value = 0;
    for (char c : port) {
      // Testing the value before it grows keeps it below 655360, so a long row of digits cannot
      // overflow.
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
        value = -1;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
      Fail(error, "the port must be a number from 1 to 65535");
      return std::nullopt;
    }
    address.port = static_cast<int>(value);
  }

  if (slash == std::string::npos || slash + 1 >= rest.size()) {
    Fail(error, "the target's name is missing");
    return std::nullopt;
  }
  std::string target = rest.substr(slash + 1);
  // Looked for before unescaping, so %2F passes as part of the name.
  if (target.find('/') != std::string::npos) {
    error =
        "the iSCSI address names a LUN or a path after the target; leave it out: every LUN of "
        "the target is scanned for the library";
    return std::nullopt;
  }
  if (!Unescape(target, address.target)) {
    Fail(error, "a % in the target's name is not followed by two hexadecimal digits");
    return std::nullopt;
  }
  // The check at the top saw %00 as three printable characters; only the decoded name shows the
  // zero byte.
  if (HasControl(address.target)) {
    Fail(error, "the target's name holds %00 or another control character");
    return std::nullopt;
  }
  return address;
}

}  // namespace vintrel::scsi
