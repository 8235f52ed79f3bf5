// What every implementation of the catalogue shares.

#include "catalog/catalog.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "identity/probe.h"

namespace vintrel::catalog {

namespace {
// The space goes in only between two non-empty parts, so a library reporting just a product gets
// no leading blank.
std::string Maker(const LibraryKey& key) {
  std::string text = key.vendor;
  if (!key.product.empty()) text += (text.empty() ? "" : " ") + key.product;
  return text;
}
}  // namespace

std::string LibraryKey::Identity() const {
  // The serial number wins over the address, so a library that reports one keeps its identity when
  // it is reached at another address.
  if (!serial.empty()) return Maker(*this) + " serial " + serial;
  return AddressIdentity();
}

std::string LibraryKey::AddressIdentity() const {
  return Maker(*this) + " at " + address;
}

DiskFacts FactsOf(const identity::DiskIdentity& identity) {
  DiskFacts facts;
  facts.key = identity.Key();
  facts.fingerprint = identity.fingerprint;
  facts.label = identity.Label();
  // Without a main volume, uuid and fileSystem stay empty and size stays 0, which the fallback
  // below then fills from the whole disk.
  if (const identity::Volume* main = identity.Main()) {
    facts.uuid = main->uuid;
    facts.fileSystem = main->type;
    facts.size = main->size;
  }
  if (facts.size == 0) facts.size = identity.size;
  return facts;
}

namespace {
// Indexed by the value of How, in both directions: a new enumerator needs its name at the same
// position here. "return" stands at index 2, which is kReturn.
constexpr const char* kHowNames[] = {"probe", "load", "return", "export", "import"};
constexpr const char* kEntryTypeNames[] = {"file", "directory", "symlink", "other"};
}  // namespace

const char* HowName(How how) {
  return kHowNames[static_cast<int>(how)];
}

// The match is exact and case-sensitive; an unknown name gives nothing rather than a default.
std::optional<How> HowFromName(const std::string& name) {
  for (int i = 0; i < static_cast<int>(std::size(kHowNames)); ++i)
    if (name == kHowNames[i]) return static_cast<How>(i);
  return std::nullopt;
}

const char* EntryTypeName(EntryType type) {
  return kEntryTypeNames[static_cast<int>(type)];
}

bool IsServerAddress(const std::string& location) {
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest.
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Catalog> OpenCatalog(const std::string& location, std::string& problem) {
  if (IsServerAddress(location)) return OpenPostgresCatalog(location, problem);
  constexpr std::string_view kSqlite = "sqlite:";
  // Cuts the seven characters of the prefix: "sqlite::memory:" opens ":memory:". Any other text
  // falls through and is taken whole as a path.
  if (location.rfind(kSqlite, 0) == 0)
    return OpenSqliteCatalog(location.substr(kSqlite.size()), problem);
  return OpenSqliteCatalog(location, problem);
}

std::string DefaultLocation() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (data != nullptr && data[0] == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return folder + "/vintrel/catalog.sqlite3";
}

std::string DateText(Time when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
#ifdef _WIN32
  // The Windows call takes the result first and the time second, the reverse of localtime_r. Both
  // fill the caller's own tm rather than a shared one.
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Time Now() {
  return static_cast<Time>(std::time(nullptr));
}

}  // namespace vintrel::catalog
