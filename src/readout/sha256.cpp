/*
 * Turns bytes into a SHA-256 hex string, from memory in one step or from a file block by block.
 * Both routes take a fresh context from NewContext, feed it the data in order and end in Finish,
 * after which that context takes no more data.
 */
#include "readout/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace vintrel::readout {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Null when either the allocation or the initialisation fails, so callers need one check.
Context NewContext() {
  Context context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string Finish(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 gives 'a' (10), then '7'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(const std::string& data) {
  const Context context = NewContext();
  if (!context || EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) return {};
  return Finish(context.get());
}

std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error,
                                        std::atomic<uint64_t>* done,
                                        const std::atomic<bool>* stop) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const Context context = NewContext();
  if (!context) {
    close(fd);
    error = "no SHA-256 in this libcrypto";
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    // Tested before each read, so a stop waits for at most one block of 1 MiB.
    if (stop && stop->load()) {
      close(fd);
      error = "stopped";
      return std::nullopt;
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; going round again also rechecks `stop`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      error = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    // Added to, never reset here: the caller sets the starting value.
    if (done) *done += static_cast<uint64_t>(n);
  }
  close(fd);
  return Finish(context.get());
}

}  // namespace vintrel::readout
