#pragma once
// The emulated library's state file on disk (its format: state_file.cpp).

#include <string>

namespace vintrel::emulator {

// Whether `path` can serve as the state file, before the library is reached: a path that is
// missing is fine when its folder is writable; a link is followed. Refused, with `error` set:
// "PATH: the state file's link points to nothing (TARGET)", "PATH is read-only",
// "PATH: not a regular file", "PATH: cannot write the state (REASON)" for a folder that is
// missing or cannot be written.
bool CheckStateFile(const std::string& path, std::string& error);

// Replaces the file at `path` with `text` so that at any moment, a crash or a full disk included,
// the old contents or the new are there whole: a fresh file beside it (made exclusively, never
// through a link), synced, renamed over the old one, the folder synced. The old file's
// permissions stay; a link at `path` stays and its target is replaced. Refuses what
// CheckStateFile refuses. On failure the old file is untouched, the fresh one removed, and
// `error` is "PATH: cannot write the state (REASON)" or one of CheckStateFile's texts.
// Callers that share the file between processes call it under their own lock.
bool WriteStateFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace vintrel::emulator
