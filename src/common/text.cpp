#include "common/text.h"

#include <algorithm>
#include <cstdint>

namespace vintrel {
namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// The length of the valid UTF-8 sequence at text[i] (2 to 4) and its code point; 0 when the
// bytes there are no such sequence (overlong forms and surrogates included).
std::size_t Utf8Sequence(std::string_view text, std::size_t i, uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

// Characters that print nothing yet change how a line is read.
bool Invisible(uint32_t c) {
  return c <= 0x9F ||                     // C1 controls
         (c >= 0x200B && c <= 0x200F) ||  // zero-width, left-to-right and right-to-left marks
         (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, bidi embeddings
         (c >= 0x2066 && c <= 0x2069) ||  // bidi isolates
         c == 0xFEFF;
}

// Printable's text, ended before the first character that would take it past `limit` bytes.
std::string PrintableUpTo(std::string_view text, std::size_t limit, bool& cut) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  cut = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string piece;
    std::size_t length = 1;
    uint32_t codePoint = 0;
    if (c >= 0x20 && c < 0x7F) {
      piece = static_cast<char>(c);
    } else {
      const std::size_t sequence = c >= 0x80 ? Utf8Sequence(text, i, codePoint) : 0;
      if (sequence != 0) length = sequence;
      if (sequence != 0 && !Invisible(codePoint)) {
        piece = text.substr(i, length);
      } else {
        // An invalid byte alone; a valid but invisible character byte by byte.
        for (std::size_t k = i; k < i + length; ++k)
          AppendEscaped(piece, static_cast<unsigned char>(text[k]));
      }
    }
    if (out.size() + piece.size() > limit) {
      cut = true;
      break;
    }
    out += piece;
    i += length;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) {
  bool cut = false;
  return PrintableUpTo(text, std::string::npos, cut);
}

std::string DeviceText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      out += byte;
    } else if (c >= 0xA0) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string AsciiText(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F)
      out += byte;
    else
      AppendEscaped(out, c);
  }
  return out;
}

std::string Quoted(std::string_view text) {
  return "'" + Shown(text) + "'";
}

std::string Shown(std::string_view text) {
  bool cut = false;
  std::string out = PrintableUpTo(text, kMaxShownChars, cut);
  return cut ? out + "..." : out;
}

}  // namespace vintrel
