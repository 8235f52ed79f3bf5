// The emulated library's state file: what a real library keeps while it stays switched on, so
// that scripts can run against the emulated library from one process to the next.
//
// A JSON object:
//   "format": "vintrel-library-state", "version": 1
//   "drive-count": 1 or 2 (the profile's; a file for another count is refused)
//   "elements": one object per full element, in address order:
//       {"element": E, "cartridge": "D05", "source": S}
//       E: 1 and 2 the drives, 3 to 38 the cells 0 to 35; S: the element it was last moved
//       from (0 unknown). Cartridges: "CLN", "D05" (started in cell 5), "U1", "N1", ...
//   "tray": "in", "whole-out", "magazine-out", "two-magazines-out" or "slot-out"
//   "locked": whether PREVENT MEDIUM REMOVAL is in force
//   "tray-eject-capacity": 0 to 35
//   "head-cleaning-count": [drive 1, drive 2], 0 to 255 each
//   "needs-cleaning": [drive 1, drive 2]
//   "next-new-disk": the number of the next disk the simulated operator inserts ("N<n>")
// Everything else (the temperature, unavailable cells, faults, device time) comes from the
// profile on every start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/json.h"
#include "emulator/target.h"

namespace vintrel::emulator {
namespace {

constexpr const char* kFormat = "vintrel-library-state";
constexpr int kVersion = 1;
constexpr std::size_t kMaxStateBytes = 64 * 1024;
constexpr std::size_t kMaxCartridgeName = 16;

struct TrayName {
  TrayState tray;
  const char* name;
};
constexpr TrayName kTrayNames[] = {{TrayState::In, "in"},
                                   {TrayState::WholeOut, "whole-out"},
                                   {TrayState::MagazineOut, "magazine-out"},
                                   {TrayState::TwoMagazinesOut, "two-magazines-out"},
                                   {TrayState::SlotOut, "slot-out"}};

json::Value PairOf(int first, int second) {
  json::Value pair = json::Value::Array();
  pair.Append(first);
  pair.Append(second);
  return pair;
}

json::Value PairOf(bool first, bool second) {
  json::Value pair = json::Value::Array();
  pair.Append(first);
  pair.Append(second);
  return pair;
}

// An integer member within [low, high].
bool IntegerMember(const json::Value& object, const char* name, int64_t low, int64_t high, int& out,
                   std::string& error) {
  const json::Value* value = object.Find(name);
  if (!value || !value->IsInteger() || value->AsInteger() < low || value->AsInteger() > high) {
    error = "'" + std::string(name) + "' must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  out = static_cast<int>(value->AsInteger());
  return true;
}

// Two items of one kind.
const json::Value* PairMember(const json::Value& object, const char* name, json::Value::Kind kind,
                              std::string& error) {
  const json::Value* value = object.Find(name);
  if (!value || !value->IsArray() || value->Items().size() != 2 ||
      value->Items()[0].kind() != kind || value->Items()[1].kind() != kind) {
    error = "'" + std::string(name) + "' must be a list of two values, drive 1 and drive 2";
    return nullptr;
  }
  return value;
}

bool PrintableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxCartridgeName) return false;
  for (const unsigned char c : name)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool ReadStateFile(const std::string& path, std::string& text, std::string& error) {
#ifdef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);  // no FIFOs, no terminals to take
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
  if (fd < 0) {
    error = path + ": cannot read the state (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return false;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateBytes) {
      ::close(fd);
      error = path + ": larger than 64 KiB, no state file";
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Written beside the file and renamed over it, so that a run ended at any moment leaves the
// old state or the new one whole.
bool WriteStateFile(const std::string& path, const std::string& text, std::string& error) {
  const std::string fresh = path + ".new";
#ifdef _WIN32
  FILE* file = std::fopen(fresh.c_str(), "wb");
#else
  FILE* file = std::fopen(fresh.c_str(), "we");
#endif
  if (!file) {
    error = path + ": cannot write the state (" + std::strerror(errno) + ")";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
#ifdef _WIN32
  // rename(3) there refuses an existing target; the file system library replaces it.
  std::error_code renameError;
  if (written && closed) std::filesystem::rename(fresh, path, renameError);
  if (renameError) errno = renameError.value();
  const bool renamed = written && closed && !renameError;
#else
  const bool renamed = written && closed && std::rename(fresh.c_str(), path.c_str()) == 0;
#endif
  if (!renamed) {
    error = path + ": cannot write the state (" + std::strerror(errno) + ")";
    std::remove(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string EmulatedBus::StateJson() const {
  const LibraryState& s = *state_;
  json::Value root = json::Value::Object();
  root.Set("format", kFormat);
  root.Set("version", kVersion);
  root.Set("drive-count", s.driveCount);
  json::Value& elements = root.Set("elements", json::Value::Array());
  for (int e = 0; e < kElementCount; ++e) {
    if (s.elements[e].cartridge.empty()) continue;
    json::Value element = json::Value::Object();
    element.Set("element", e);
    element.Set("cartridge", s.elements[e].cartridge);
    element.Set("source", s.elements[e].source);
    elements.Append(std::move(element));
  }
  for (const TrayName& t : kTrayNames)
    if (t.tray == s.tray) root.Set("tray", t.name);
  root.Set("locked", s.prevent);
  root.Set("tray-eject-capacity", s.capacity);
  root.Set("head-cleaning-count", PairOf(s.cleaningCount[0], s.cleaningCount[1]));
  root.Set("needs-cleaning", PairOf(s.needsCleaning[0], s.needsCleaning[1]));
  root.Set("next-new-disk", s.nextNewDisk);
  return root.Write() + "\n";
}

bool EmulatedBus::RestoreState(const std::string& text, std::string& error) {
  const std::optional<json::Value> root = json::Parse(text, error);
  if (!root) return false;
  if (!root->IsObject()) {
    error = "not a JSON object";
    return false;
  }
  const json::Value* format = root->Find("format");
  const json::Value* version = root->Find("version");
  if (!format || !format->IsString() || format->AsString() != kFormat || !version ||
      !version->IsInteger() || version->AsInteger() != kVersion) {
    error = "not a library state of version 1";
    return false;
  }
  LibraryState s = *state_;
  int driveCount = 0;
  if (!IntegerMember(*root, "drive-count", 1, kMaxDrives, driveCount, error)) return false;
  if (driveCount != s.driveCount) {
    error = "kept for a library with " + std::to_string(driveCount) +
            (driveCount == 1 ? " drive" : " drives") + ", the profile has " +
            std::to_string(s.driveCount);
    return false;
  }

  const json::Value* elements = root->Find("elements");
  if (!elements || !elements->IsArray()) {
    error = "'elements' must be a list";
    return false;
  }
  for (Element& e : s.elements) e = {};
  std::set<std::string> seen;
  for (const json::Value& item : elements->Items()) {
    int element = 0;
    int source = 0;
    const json::Value* cartridge = item.IsObject() ? item.Find("cartridge") : nullptr;
    if (!item.IsObject() || !IntegerMember(item, "element", 1, kElementCount - 1, element, error) ||
        !IntegerMember(item, "source", 0, kElementCount - 1, source, error))
      return false;
    if (!s.Exists(element)) {
      error = "element " + std::to_string(element) + " is not in this library";
      return false;
    }
    if (!cartridge || !cartridge->IsString() || !PrintableName(cartridge->AsString())) {
      error = "element " + std::to_string(element) +
              ": 'cartridge' must be a name of 1 to 16 printable characters";
      return false;
    }
    if (!s.elements[element].cartridge.empty() || !seen.insert(cartridge->AsString()).second) {
      error = "element " + std::to_string(element) + " or cartridge '" + cartridge->AsString() +
              "' is listed twice";
      return false;
    }
    s.elements[element] = {cartridge->AsString(), source};
  }

  const json::Value* tray = root->Find("tray");
  bool trayKnown = false;
  for (const TrayName& t : kTrayNames) {
    if (tray && tray->IsString() && tray->AsString() == t.name) {
      s.tray = t.tray;
      trayKnown = true;
    }
  }
  if (!trayKnown) {
    error = "'tray' must be one of in, whole-out, magazine-out, two-magazines-out, slot-out";
    return false;
  }
  const json::Value* locked = root->Find("locked");
  if (!locked || !locked->IsBool()) {
    error = "'locked' must be true or false";
    return false;
  }
  s.prevent = locked->AsBool();
  if (!IntegerMember(*root, "tray-eject-capacity", 0, 35, s.capacity, error) ||
      !IntegerMember(*root, "next-new-disk", 1, 999999, s.nextNewDisk, error))
    return false;
  const json::Value* counts =
      PairMember(*root, "head-cleaning-count", json::Value::Kind::Integer, error);
  const json::Value* needs =
      counts ? PairMember(*root, "needs-cleaning", json::Value::Kind::Bool, error) : nullptr;
  if (!needs) return false;
  for (std::size_t d = 0; d < kMaxDrives; ++d) {
    const int64_t count = counts->Items()[d].AsInteger();
    if (count < 0 || count > 255) {
      error = "'head-cleaning-count' values must be from 0 to 255";
      return false;
    }
    s.cleaningCount[d] = static_cast<int>(count);
    s.needsCleaning[d] = needs->Items()[d].AsBool();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  *state_ = std::move(s);
  return true;
}

scsi::PassThroughFactory MakeEmulatorFactory(const std::string& profileArg,
                                             const std::string& statePath, std::string& error) {
  auto profile = LoadProfile(profileArg, error);
  if (!profile) return {};
  auto bus = std::make_shared<EmulatedBus>(std::move(*profile));
  struct stat info {};
  if (::stat(statePath.c_str(), &info) == 0) {
    std::string text;
    if (!ReadStateFile(statePath, text, error)) return {};
    if (!bus->RestoreState(text, error)) {
      error = statePath + ": " + error;
      return {};
    }
  }
  // Written at once: a state that cannot be kept is known before the first command.
  if (!WriteStateFile(statePath, bus->StateJson(), error)) return {};
  EmulatedBus* raw = bus.get();
  bus->SetAfterCommand([raw, statePath, failed = false]() mutable {
    std::string writeError;
    if (failed || WriteStateFile(statePath, raw->StateJson(), writeError)) return;
    // Named once; the library goes on without its file.
    std::fprintf(stderr, "%s\n", writeError.c_str());
    failed = true;
  });
  return MakeEmulatorFactory(bus);
}

}  // namespace vintrel::emulator
