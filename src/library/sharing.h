#pragma once
// The library's lock (lock/) for a program, named by what tells this library from others; beside
// the backend, since the name depends on how the library is reached.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/options.h"
#include "lock/library_lock.h"

namespace vintrel::library {

// Where the library is reached, for its lock's name when it reports no serial number: "sg H:I",
// "iscsi TARGET lun I", "emulated STATE-FILE". Empty for the emulated library without a state
// file, which no other process can reach.
std::string LockPlace(const Options& options, int16_t hostAdapter, int16_t scsiId);

// The lock directories in the order they are tried: $VINTREL_LOCK_DIR when set (for a test or a
// site), then lock::DefaultLockDirectories().
std::vector<std::string> LockDirectories();

// The lock of the library of LibraryIdentity, for `program`. A library on the SCSI-generic
// backend is named by its unit serial number (VPD page 0x80) where it reports one. Null with
// `error` empty
// when no other program can reach this library; null with `error` set when no lock can be had
// (the program then goes on alone).
std::unique_ptr<lock::LibraryLock> OpenLibraryLock(const Options& options,
                                                   const std::string& program, std::string& error);

}  // namespace vintrel::library
