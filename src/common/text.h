#pragma once
// Text that comes from outside the program (a device's INQUIRY data, sysfs names, a path or an
// address typed by the user) made safe to show on a terminal, in a window, a report or JSON.

#include <cstddef>
#include <string>
#include <string_view>

namespace vintrel {

// The text with every byte that could act on a terminal or a window written out as "\xNN":
// control characters (C0, DEL, C1), bytes that are not valid UTF-8, and the invisible marks that
// reorder or split a line (bidirectional overrides, line and paragraph separators, zero-width
// characters, the byte-order mark). Printable ASCII and other valid UTF-8 stay as they are.
std::string Printable(std::string_view text);

// A device's own bytes (INQUIRY's vendor, product and revision, sysfs's vendor and model):
// printable ASCII as it is, bytes 0xA0 to 0xFF as the Latin-1 characters they stand for, every
// other byte "\xNN".
std::string DeviceText(std::string_view bytes);
// The same with every byte outside printable ASCII written out, for a text that is quoted in a
// rule or a command.
std::string AsciiText(std::string_view bytes);

// What some editors put at the start of a UTF-8 file; readers of text files skip it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::size_t kMaxShownChars = 80;

// Printable(text), at most kMaxShownChars bytes of it, then "..." when it was longer: a path or
// address named in a message.
std::string Shown(std::string_view text);

// Shown(text) between single quotes.
std::string Quoted(std::string_view text);

}  // namespace vintrel
