#pragma once
// SHA-256 through OpenSSL's EVP interface.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vintrel::readout {

// The lower-case hex digest of `data`.
std::string Sha256Hex(const std::string& data);

// The digest of the file at `path`, read in large blocks; `done` (when given) counts the bytes
// hashed so far, and a `stop` that becomes true ends it early with nothing. Nothing, with the
// reason, when the file cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error,
                                        std::atomic<uint64_t>* done = nullptr,
                                        const std::atomic<bool>* stop = nullptr);

}  // namespace vintrel::readout
