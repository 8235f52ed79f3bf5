/*
 * Builds ddrescue's command line, runs the program as a child process and turns its mapfile into
 * extents that say what was read. Spawn starts the child and hands back a pipe; for an imaging run
 * the caller passes DdrescueArguments to Rescue::Start and then polls, waits, or sits in RunToEnd
 * on a thread of its own. Progress has to come from the mapfile, because the screen output of that
 * run goes to /dev/null. RunToEnd and Interrupt agree on the process id under mutex_, so that no
 * signal goes to an id already given back. DescribeEnd joins the wait status and the error text.
 */
#include "readout/ddrescue.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vintrel::readout {
namespace {

// Base 0 takes the mapfile's hexadecimal as well as decimal: "0x00100000" gives 1048576. Trailing
// characters and values past 64 bits are refused, and so is a leading minus, which strtoull would
// otherwise wrap into a huge positive number.
std::optional<uint64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return std::nullopt;
  return static_cast<uint64_t>(value);
}

bool KnownStatus(char c) {
  return c == '+' || c == '?' || c == '*' || c == '/' || c == '-';
}

// Starts `args` with standard input and output on /dev/null and standard error (and, with
// `captureOut`, standard output too) on a pipe; the pipe's reading end in `readEnd`.
bool Spawn(const std::vector<std::string>& args, bool captureOut, pid_t& pid, int& readEnd,
           std::string& error) {
  int fds[2];
  // Close-on-exec keeps both original ends out of the child, which then holds just the copies made
  // by dup2 below. The reader thus sees the end of the stream once those copies are closed.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOut)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // The child answers SIGINT by default, whatever this process does with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  // A signal mask is inherited across exec. Were SIGINT blocked in the calling thread, the child
  // would start with it blocked too and Interrupt would have no effect.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group: a Ctrl+C at the terminal reaches this program, which then decides.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which therefore have to stay unchanged until
  // posix_spawnp has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The error number is the return value here, not errno. The child gets this process's
  // environment, and the program is looked up in PATH.
  const int result = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's writing end has to go whether or not the start succeeded: while it is open, a
  // read on the pipe would wait forever instead of reporting the end.
  close(fds[1]);
  if (result != 0) {
    close(fds[0]);
    error = result == ENOENT ? kDdrescueMissingText : std::string(std::strerror(result));
    pid = -1;
    return false;
  }
  readEnd = fds[0];
  return true;
}

}  // namespace

uint64_t RescueMap::BytesRead() const {
  uint64_t total = 0;
  for (const Extent& e : extents)
    if (e.status == '+') total += e.size;
  return total;
}

// Counts every status but '+', so stretches not tried yet are included. Together with BytesRead
// this gives the length the mapfile covers.
uint64_t RescueMap::BytesNotRead() const {
  uint64_t total = 0;
  for (const Extent& e : extents)
    if (e.status != '+') total += e.size;
  return total;
}

// Joins neighbours whatever their status, and a bad sector marks the whole joined stretch: 512
// bytes '*' at 0 followed by 512 bytes '-' at 512 become 1024 bytes '-' at 0. Without a '-', the
// first block's status stands for all.
std::vector<Extent> RescueMap::NotRead() const {
  std::vector<Extent> out;
  for (const Extent& e : extents) {
    if (e.status == '+' || e.size == 0) continue;
    if (!out.empty() && out.back().position + out.back().size == e.position) {
      out.back().size += e.size;
      if (e.status == '-') out.back().status = '-';
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// Expects one position line, then blocks that start at 0 and join without a gap. A position line
// with no blocks after it is valid and gives an empty map; a text without one, such as an empty
// file, is an error.
std::optional<RescueMap> ParseMapfile(const std::string& text, std::string& error) {
  RescueMap map;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool statusLine = false;  // the current position line comes first
  while (std::getline(in, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(number);
    if (!statusLine) {
      // current_pos current_status [current_pass]
      if (words.size() < 2 || words.size() > 3 || !Number(words[0])) {
        error = where + ": expected the current position and status";
        return std::nullopt;
      }
      statusLine = true;
      continue;
    }
    // The word count is tested before any word is used, and a wrong count ends in the same error
    // as an unreadable number.
    const auto pos = words.size() == 3 ? Number(words[0]) : std::nullopt;
    const auto size = words.size() == 3 ? Number(words[1]) : std::nullopt;
    if (!pos || !size || words[2].size() != 1 || !KnownStatus(words[2][0])) {
      error = where + ": expected position, size and status";
      return std::nullopt;
    }
    const uint64_t expected =
        map.extents.empty() ? 0 : map.extents.back().position + map.extents.back().size;
    // The second test keeps position plus size within 64 bits, so `expected` cannot wrap for the
    // next block and BytesRead and BytesNotRead cannot overflow.
    if (*pos != expected || *size > UINT64_MAX - *pos) {
      error = where + ": the block does not follow the one before";
      return std::nullopt;
    }
    map.extents.push_back({*pos, *size, words[2][0]});
  }
  if (!statusLine) {
    error = "no current position";
    return std::nullopt;
  }
  return map;
}

std::optional<RescueMap> ReadMapfile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMapfile(text.str(), error);
}

std::vector<std::string> DdrescueArguments(const std::string& device, const std::string& image,
                                           const std::string& mapfile,
                                           const RescueOptions& options) {
  std::vector<std::string> args{kDdrescueProgram};
  if (options.direct) args.push_back("--idirect");
  // The cluster size below counts sectors, so 1 MiB is divided by this value: 2048 sectors of 512
  // bytes, 512 of 2048. For 16384-byte sectors the quotient of 64 is raised to the floor of 128.
  args.push_back("--sector-size=" + std::to_string(options.sectorSize));
  // Reads of 1 MiB in the first pass: ddrescue's 64 KiB default costs a third of the rate
  // through direct access; what fails is trimmed and scraped sector by sector all the same.
  args.push_back("--cluster-size=" +
                 std::to_string(std::max(128, (1 << 20) / std::max(1, options.sectorSize))));
  args.push_back("--retry-passes=" + std::to_string(options.retries));
  // The mapfile is the progress the caller reads; the first pass would save it only every
  // 30 s.
  args.push_back("--mapfile-interval=1");
  // Names from elsewhere never read as options.
  args.push_back("--");
  args.push_back(device);
  args.push_back(image);
  args.push_back(mapfile);
  return args;
}

bool DirectAccessWorks(const std::string& device) {
  // Direct access is for a medium behind a block device; a file is read through its own cache.
  struct stat st {};
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // Opening is the test itself: a device whose driver does not support O_DIRECT fails here, and
  // the caller then leaves out --idirect.
  const int fd = open(device.c_str(), O_RDONLY | O_DIRECT | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int SectorSize(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 512;
  const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 512;
  int size = 0;
  const bool known = ioctl(fd, BLKSSZGET, &size) == 0 && size > 0;
  close(fd);
  return known ? size : 512;
}

std::optional<std::string> DdrescueVersion() {
  pid_t pid = -1;
  int fd = -1;
  std::string error;
  if (!Spawn({kDdrescueProgram, "--version"}, true, pid, fd, error)) return std::nullopt;
  std::string out;
  char buffer[4096];
  // Reads up to the end of the stream before waiting for the process, so a child with much to say
  // cannot block on a full pipe while this side waits for its exit.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // "GNU ddrescue 1.27"
  const std::string first = out.substr(0, out.find('\n'));
  // Takes the last word of the first line, or the whole line when it has no blank.
  const auto blank = first.rfind(' ');
  return blank == std::string::npos ? first : first.substr(blank + 1);
}

Rescue::~Rescue() {
  if (pid_ > 0) {
    Interrupt();
    Wait();
  }
  if (errors_ >= 0) close(errors_);
}

// One object can serve several runs in turn. A new start drops the pipe and the error text of the
// run before, so Errors has to be read first.
bool Rescue::Start(const std::vector<std::string>& args, std::string& error) {
  if (pid_ > 0) {
    error = "already running";
    return false;
  }
  if (errors_ >= 0) close(errors_);
  errors_ = -1;
  errorText_.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  exited_ = false;
  if (!Spawn(args, false, pid_, errors_, error)) return false;
  // Without this, Drain would block while ddrescue is silent, and Poll could not return at once.
  fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what is there until the pipe is empty or at its end. Text beyond the limit is still read
// and thrown away, because a full pipe would stall ddrescue.
void Rescue::Drain() {
  if (errors_ < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(errors_, buffer, sizeof buffer);
    if (n > 0) {
      // Enough to say why; a run that writes more repeats itself.
      if (errorText_.size() < 16384) errorText_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

bool Rescue::Poll(int& waitStatus) {
  if (pid_ <= 0) return true;
  Drain();
  // A failure other than EINTR counts as the end too, since there is then no child left to wait
  // for; `waitStatus` keeps the caller's value in that case.
  const pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
  if (done == 0 || (done < 0 && errno == EINTR)) return false;
  pid_ = -1;
  if (errors_ >= 0) {
    fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) & ~O_NONBLOCK);
    Drain();
  }
  return true;
}

int Rescue::Wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  Drain();
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  Drain();
  return status;
}

void Rescue::Interrupt() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Once the process is reaped the kernel may give its id to another one. Checking and signalling
  // under the lock keeps RunToEnd from reaping in between.
  if (pid_ > 0 && !exited_) kill(pid_, SIGINT);
}

int Rescue::RunToEnd() {
  int status = 0;
  for (;;) {
    pid_t pid;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pid = pid_;
    }
    if (pid <= 0) break;
    // Error output wakes the loop early; otherwise it looks for the end of the process every 100
    // ms.
    pollfd readable{errors_, POLLIN, 0};
    poll(&readable, 1, 100);
    Drain();
    siginfo_t info{};
    // WNOWAIT sees the end but leaves the process unreaped, so its id stays reserved until exited_
    // is set and Interrupt holds back. A process still running leaves si_pid at 0.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
      continue;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      exited_ = true;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    pid_ = -1;
    exited_ = false;
  }
  Drain();
  return status;
}

// errorText_ is not guarded by mutex_, so a caller on another thread has to wait until RunToEnd
// has returned.
std::string Rescue::Errors() const {
  std::string text = errorText_;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Expects `errors` trimmed as Errors gives it; a newline at the end would leave the last line
// empty. Exit status 1 with "a\nb" becomes "ddrescue ended with status 1: b".
std::string DescribeEnd(int waitStatus, const std::string& errors) {
  std::string text;
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return {};
    text = "ddrescue ended with status " + std::to_string(WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    text = "ddrescue was ended by signal " + std::to_string(WTERMSIG(waitStatus));
  } else {
    text = "ddrescue ended";
  }
  // Its last line says why.
  std::string last = errors;
  if (const auto nl = last.rfind('\n'); nl != std::string::npos) last = last.substr(nl + 1);
  return last.empty() ? text + "." : text + ": " + last;
}

}  // namespace vintrel::readout
