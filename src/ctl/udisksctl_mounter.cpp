#include "ctl/udisksctl_mounter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;
#endif

namespace vintrel::ctl {

#ifdef _WIN32

bool UdisksctlMounter::Unmount(const std::string&, std::string& error) {
  error = "This system has no udisksctl to unmount the disk with.";
  return false;
}

volumes::MountResult UdisksctlMounter::MountReadOnly(const std::string&, std::string&,
                                                     std::string& error) {
  error = "This system has no udisksctl to mount the disk with.";
  return volumes::MountResult::kFailed;
}

#else

namespace {

// Enough for any message udisksctl writes; the rest is read and dropped.
constexpr std::size_t kMaxOutputBytes = 16 * 1024;

std::string CouldNotStart(int number) {
  return std::string("udisksctl could not be started (") + std::strerror(number) + ").";
}

std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Runs udisksctl with `arguments`; true where it ended with 0. What it wrote on standard output
// goes to `output`; a failure's reason is the first line it wrote on standard error.
bool RunUdisksctl(std::vector<std::string> arguments, std::string& output, std::string& error) {
  int outPipe[2], errorPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error = CouldNotStart(errno);
    return false;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = CouldNotStart(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  // The termination signals are blocked here for the thread that waits for them; the client
  // gets the usual mask so that Ctrl+C ends it too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string program = "udisksctl";
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errorPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errorPipe[0]);
    error = CouldNotStart(spawned);
    return false;
  }

  // Both read to their ends together, so that neither fills while the other is waited on.
  std::string written;
  pollfd ends[2] = {{outPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
  std::string* into[2] = {&output, &written};
  int open = 2;
  while (open > 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || !ends[i].revents) continue;
      char buffer[1024];
      const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(ends[i].fd);
        ends[i].fd = -1;
        --open;
        continue;
      }
      if (into[i]->size() < kMaxOutputBytes) into[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  for (const pollfd& end : ends)
    if (end.fd >= 0) ::close(end.fd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("udisksctl could not be waited for (") + std::strerror(errno) + ").";
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = FirstLine(written);
  if (error.empty())
    error = WIFEXITED(status)
                ? "udisksctl ended with exit status " + std::to_string(WEXITSTATUS(status)) + "."
                : "udisksctl was ended by signal " + std::to_string(WTERMSIG(status)) + ".";
  return false;
}

// The folder of "Mounted /dev/sdc1 at /media/op/ARCHIVE-05" (older versions end it with a full
// stop). The client names the device as the service prefers it, which may not be as it was
// asked; a device node holds no " at ". Empty where the line is not there.
std::string MountedAt(const std::string& output) {
  const std::string lead = "Mounted ", at = " at ";
  for (std::size_t next = 0; next < output.size();) {
    const std::size_t end = std::min(output.find('\n', next), output.size());
    std::string line = output.substr(next, end - next);
    next = end + 1;
    const std::size_t where = line.find(at);
    if (line.compare(0, lead.size(), lead) != 0 || where == std::string::npos) continue;
    line.erase(0, where + at.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.back() == '.' && ::access(line.c_str(), F_OK) != 0) line.pop_back();
    return line;
  }
  return {};
}

}  // namespace

bool UdisksctlMounter::Unmount(const std::string& device, std::string& error) {
  std::string output;
  return RunUdisksctl({"unmount", "-b", device}, output, error);
}

volumes::MountResult UdisksctlMounter::MountReadOnly(const std::string& device,
                                                     std::string& mountPoint, std::string& error) {
  std::string output;
  if (!RunUdisksctl({"mount", "-b", device, "-o", "ro"}, output, error))
    return volumes::MountResult::kFailed;
  // Where it does not say, the mount table does (the caller reads it).
  mountPoint = MountedAt(output);
  return volumes::MountResult::kMounted;
}

#endif

volumes::MountResult UdisksctlMounter::Mount(const std::string&, std::string&, std::string& error) {
  error = "vintrelctl does not mount disks: 'udisksctl mount -b DEVICE' does.";
  return volumes::MountResult::kFailed;
}

}  // namespace vintrel::ctl
