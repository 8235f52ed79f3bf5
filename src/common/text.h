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

constexpr std::size_t kMaxShownChars = 80;

// At most kMaxShownChars bytes of the text, not cutting a UTF-8 sequence, then "..." when it
// was longer: a message never echoes a huge argument.
std::string Excerpt(std::string_view text);

// Printable(Excerpt(text)) between single quotes.
std::string Quoted(std::string_view text);

// Printable(Excerpt(text)): a path or address named in a message without quotes.
std::string Shown(std::string_view text);

}  // namespace vintrel
