#pragma once
// The application's string table.

#include <string>

namespace vintrel::resources {

constexpr int kStringTitlePrefix = 104;       // "Quorven Vintrel for "
constexpr int kStringMoveMediumFailed = 300;  // "Move Medium command (0x00A5) failed."
constexpr int kStringLibraryNotFound = 301;

// The text of string `id`; empty for an id the table does not hold.
std::string LoadResString(int id);

}  // namespace vintrel::resources
