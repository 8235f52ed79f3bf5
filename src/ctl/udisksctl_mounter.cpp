/*
 * Runs the udisksctl client as a child process and turns the way it ends into a result and an
 * error text; on Windows, unmounting fails at once with a fixed sentence. Unmount opens a pipe,
 * starts the child with its standard error on it, reads the pipe to its end and then waits for the
 * child. That order matters: a child waited for first could block on a full pipe and not end.
 * Mounting is refused on both platforms.
 */
#include "ctl/udisksctl_mounter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#else

namespace {

// Enough for any message udisksctl writes; the rest is read and dropped.
constexpr std::size_t kMaxErrorBytes = 16 * 1024;

std::string CouldNotStart(int number) {
  return std::string("udisksctl could not be started (") + std::strerror(number) + ").";
}

std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool UdisksctlMounter::Unmount(const std::string& device, std::string& error) {
  int errorPipe[2];
  // O_CLOEXEC closes both pipe ends in the child when it starts the client; the copy made by
  // adddup2 below stays open as its standard error.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = CouldNotStart(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  // The termination signals are blocked here for the thread that waits for them; the client
  // gets the usual mask so that Ctrl+C ends it too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::string program = "udisksctl", verb = "unmount", option = "-b", node = device;
  std::vector<char*> argv = {program.data(), verb.data(), option.data(), node.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno, so that value goes to
  // CouldNotStart.
  const int spawned =
      posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  // The parent must also close its own write end before it reads, or the loop below would not see
  // the end of the pipe.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errorPipe[1]);
  if (spawned != 0) {
    ::close(errorPipe[0]);
    error = CouldNotStart(spawned);
    return false;
  }

  std::string written;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(errorPipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The limit is tested before appending, so the text can grow to at most 16383 + 1024 = 17407
    // bytes.
    if (written.size() < kMaxErrorBytes) written.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(errorPipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("udisksctl could not be waited for (") + std::strerror(errno) + ").";
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // This is empty when the client wrote nothing or began with a blank line; the exit status or
  // signal then gives the reason.
  error = FirstLine(written);
  if (error.empty())
    error = WIFEXITED(status)
                ? "udisksctl ended with exit status " + std::to_string(WEXITSTATUS(status)) + "."
                : "udisksctl was ended by signal " + std::to_string(WTERMSIG(status)) + ".";
  return false;
}

#endif

volumes::MountResult UdisksctlMounter::Mount(const std::string&, std::string&, std::string& error) {
  error = "vintrelctl does not mount disks: 'udisksctl mount -b DEVICE' does.";
  return volumes::MountResult::kFailed;
}

}  // namespace vintrel::ctl
