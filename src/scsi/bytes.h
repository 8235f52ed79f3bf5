#pragma once
// Bounded access to byte strings: a reader never looks past the data it was given.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

// The byte at `offset`, or 0 past the end.
inline uint8_t ByteAt(const Bytes& data, std::size_t offset) {
  return offset < data.size() ? static_cast<uint8_t>(data[offset]) : 0;
}

// Whether `length` bytes from `offset` lie within the data.
inline bool Holds(const Bytes& data, std::size_t offset, std::size_t length) {
  return offset <= data.size() && length <= data.size() - offset;
}

// Big-endian 16-bit value at `offset`; 0 unless both bytes lie within the data.
inline uint16_t Word16At(const Bytes& data, std::size_t offset) {
  if (!Holds(data, offset, 2)) return 0;
  return static_cast<uint16_t>(ByteAt(data, offset) << 8 | ByteAt(data, offset + 1));
}

// Big-endian 24-bit value at `offset`; 0 unless all three bytes lie within the data.
inline uint32_t Word24At(const Bytes& data, std::size_t offset) {
  if (!Holds(data, offset, 3)) return 0;
  return static_cast<uint32_t>(ByteAt(data, offset)) << 16 | Word16At(data, offset + 1);
}

// Big-endian 32-bit value at `offset`; 0 unless all four bytes lie within the data.
inline uint32_t Word32At(const Bytes& data, std::size_t offset) {
  if (!Holds(data, offset, 4)) return 0;
  return static_cast<uint32_t>(Word16At(data, offset)) << 16 | Word16At(data, offset + 2);
}

// Characters [offset, offset + length), shortened at the end of the data.
inline std::string TextAt(const Bytes& data, std::size_t offset, std::size_t length) {
  return offset < data.size() ? data.substr(offset, length) : std::string();
}

inline Bytes MakeBytes(std::initializer_list<int> values) {
  Bytes out;
  out.reserve(values.size());
  for (int v : values) out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
  return out;
}

inline void PutByte(Bytes& data, std::size_t offset, uint8_t value) {
  if (data.size() <= offset) data.resize(offset + 1, '\0');
  data[offset] = static_cast<char>(value);
}

inline void PutWord16(Bytes& data, std::size_t offset, uint16_t value) {
  PutByte(data, offset, static_cast<uint8_t>(value >> 8));
  PutByte(data, offset + 1, static_cast<uint8_t>(value & 0xFF));
}

inline void PutWord24(Bytes& data, std::size_t offset, uint32_t value) {
  PutByte(data, offset, static_cast<uint8_t>(value >> 16 & 0xFF));
  PutWord16(data, offset + 1, static_cast<uint16_t>(value & 0xFFFF));
}

inline void PutWord32(Bytes& data, std::size_t offset, uint32_t value) {
  PutWord16(data, offset, static_cast<uint16_t>(value >> 16));
  PutWord16(data, offset + 2, static_cast<uint16_t>(value & 0xFFFF));
}

// Two upper-case hex digits for the low byte of `value`.
std::string HexByte(int value);
// "0A 1B ..." : two upper-case hex digits a byte, one blank between.
std::string HexDump(const Bytes& data);

}  // namespace vintrel::scsi
