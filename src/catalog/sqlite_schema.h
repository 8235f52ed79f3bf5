#pragma once
// The SQLite catalogue's schema: one step per version, applied in order inside one transaction
// from the version a file has (PRAGMA user_version) to the newest.

#include <cstdint>
#include <string>

struct sqlite3;

namespace vintrel::catalog::sqlite_schema {

constexpr int64_t kApplicationId = 0x56544C43;  // "VTLC": the file is a catalogue of ours
constexpr int kVersion = 2;

// Brings the open database forward to `target` (at most kVersion); false with `error` when a step
// fails, the file then as it was.
bool Migrate(sqlite3* db, std::string& error, int target = kVersion);

}  // namespace vintrel::catalog::sqlite_schema
