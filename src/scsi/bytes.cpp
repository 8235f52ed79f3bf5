/*
 * Writes byte values as upper-case hexadecimal, one at a time or as a spaced dump.
 */
#include "scsi/bytes.h"

namespace vintrel::scsi {
namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

std::string HexByte(int value) {
  const auto b = static_cast<uint8_t>(value);
  return {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
}

std::string HexDump(const Bytes& data) {
  std::string out;
  out.reserve(data.size() * 3);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(' ');
    // Without the unsigned cast, a byte such as 0xA5 could be negative and index outside the digit
    // table.
    const auto b = static_cast<uint8_t>(data[i]);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

}  // namespace vintrel::scsi
