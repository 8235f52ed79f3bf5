#include "scsi/vpd.h"

#include "scsi/bytes.h"

namespace vintrel::scsi::vpd {
namespace {

// The bytes after the header of page `page`; false when the reply is another page or shorter
// than its length says.
bool PageBody(const Bytes& reply, uint8_t page, Bytes& body) {
  if (reply.size() < kHeaderLength || ByteAt(reply, kPageCode) != page) return false;
  const std::size_t length = Word16At(reply, kPageLength);
  if (!Holds(reply, kHeaderLength, length)) return false;
  body = reply.substr(kHeaderLength, length);
  return true;
}

}  // namespace

bool ListsPage(const Bytes& reply, uint8_t page) {
  Bytes body;
  return PageBody(reply, kSupportedPages, body) &&
         body.find(static_cast<char>(page)) != Bytes::npos;
}

std::string UnitSerialNumber(const Bytes& reply) {
  Bytes body;
  if (!PageBody(reply, kUnitSerialNumber, body)) return {};
  const std::size_t last = body.find_last_not_of(std::string(" \0", 2));
  if (last == Bytes::npos) return {};
  const std::size_t first = body.find_first_not_of(' ');
  const std::string serial = body.substr(first, last - first + 1);
  for (const char c : serial)
    if (c < ' ' || c > '~') return {};
  return serial;
}

}  // namespace vintrel::scsi::vpd
