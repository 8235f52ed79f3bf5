/*
 * Opens an output path without ever waiting for a FIFO's reader, and tells that refusal apart from
 * other failures.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>

namespace vintrel {

int OpenOutputFile(const std::string& path, bool& noReader) {
  noReader = false;
#ifdef _WIN32
  // No FIFOs to wait for; the bytes as written, line ends included.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int reason = errno;
    struct stat info {};
    // ENXIO alone does not prove a FIFO, since a device node can give it too.
    noReader = reason == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    // stat may have changed errno, which the caller reads.
    errno = reason;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  return fd;
#endif
}

}  // namespace vintrel
