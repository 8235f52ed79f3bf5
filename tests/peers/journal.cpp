/*
 * Commands run on an emulated bus and are appended to a shared text file, from which another
 * process can rebuild the bus. Run and CaughtUp open and lock the file, let CatchUp replay what
 * was added since the last look, and release it on return. The replayed_ offset ties file and bus
 * together: it must cover exactly the lines this bus has already dealt with, or a command would
 * run twice or be missed.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "scsi/bytes.h"

namespace vintrel::peers {
namespace {

using scsi::Bytes;

// "12 00 3F" as bytes.
Bytes ParseHex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    out += static_cast<char>(std::strtoul(word.c_str(), nullptr, 16));
  return out;
}

std::string ResultText(const emulator::BusReply& reply) {
  if (reply.error == 0) return "ok";
  if (reply.error == scsi::kErrorTimeout) return "timeout";
  if (reply.error == scsi::kErrorCheckCondition) return "check " + scsi::HexDump(reply.sense);
  return "error " + std::to_string(reply.error);
}

struct Locked {
  explicit Locked(int descriptor) : fd(descriptor) {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~Locked() {
    if (fd >= 0) {
      flock(fd, LOCK_UN);
      close(fd);
    }
  }
  int fd;
};

}  // namespace

JournaledLibrary::JournaledLibrary(const std::string& profileArg, std::string path)
    : path_(std::move(path)) {
  auto profile = emulator::LoadProfile(profileArg, error_);
  if (!profile) return;
  bus_ = std::make_unique<emulator::EmulatedBus>(std::move(*profile));
  // The callback captures this, so the object must stay at its address while the bus lives. 0.25
  // seconds becomes 250000 microseconds.
  bus_->SetSleeper([this](double seconds) {
    if (!replaying_) usleep(static_cast<useconds_t>(seconds * 1e6));
  });
}

void JournaledLibrary::CatchUp(int fd) {
  std::string text;
  char buffer[4096];
  if (lseek(fd, replayed_, SEEK_SET) < 0) return;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  replaying_ = true;
  std::size_t at = 0;
  // Whole lines count: with 40 bytes read and the last newline at offset 29, at ends at 30 and the
  // remaining 10 bytes are read again next time.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    // "0:ID CDB [| OUT] => RESULT"
    const std::size_t colon = line.find(':');
    const std::size_t arrow = line.find(" => ");
    if (colon == std::string::npos || arrow == std::string::npos) continue;
    const int id = std::atoi(line.c_str() + colon + 1);
    const std::size_t cdbAt = line.find(' ', colon);
    const std::size_t bar = line.find(" | ");
    std::optional<Bytes> out;
    Bytes cdb;
    // A bar after the arrow would belong to the result, so it does not start a data part.
    if (bar != std::string::npos && bar < arrow) {
      cdb = ParseHex(line.substr(cdbAt, bar - cdbAt));
      out = ParseHex(line.substr(bar + 3, arrow - bar - 3));
    } else {
      cdb = ParseHex(line.substr(cdbAt, arrow - cdbAt));
    }
    bus_->Run(0, id, cdb, out);
  }
  replaying_ = false;
  replayed_ += static_cast<long>(at);
}

emulator::BusReply JournaledLibrary::Run(int scsiId, const Bytes& cdb,
                                         const std::optional<Bytes>& dataOut) {
  if (!bus_) return {scsi::kErrorTimeout, {}, {}};
  Locked file(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.fd < 0) return {scsi::kErrorTimeout, {}, {}};
  CatchUp(file.fd);
  emulator::BusReply reply = bus_->Run(0, scsiId, cdb, dataOut);
  std::string line = "0:" + std::to_string(scsiId) + " " + scsi::HexDump(cdb);
  if (dataOut) line += " | " + scsi::HexDump(*dataOut);
  line += " => " + ResultText(reply) + "\n";
  // The bus has run this command already, so its line is counted as replayed; otherwise the next
  // CatchUp would run it again.
  if (lseek(file.fd, 0, SEEK_END) >= 0 &&
      write(file.fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
    replayed_ += static_cast<long>(line.size());
  return reply;
}

emulator::EmulatedBus& JournaledLibrary::CaughtUp() {
  Locked file(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.fd >= 0) CatchUp(file.fd);
  return *bus_;
}

}  // namespace vintrel::peers
