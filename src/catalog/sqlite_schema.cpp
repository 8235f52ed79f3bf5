// Each step takes the schema one version forward. A step is never changed once released: a new
// need is a new step.

#include "catalog/sqlite_schema.h"

#include <sqlite3.h>

namespace vintrel::catalog::sqlite_schema {
namespace {

// 1: libraries, disks and where each disk was seen; `cells` names each cell's latest sighting.
constexpr const char* kStep1 = R"sql(
CREATE TABLE libraries (
  id INTEGER PRIMARY KEY,
  identity TEXT NOT NULL UNIQUE,
  vendor TEXT NOT NULL,
  product TEXT NOT NULL,
  serial TEXT NOT NULL,
  address TEXT NOT NULL
);
CREATE TABLE disks (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  uuid TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  label TEXT NOT NULL,
  file_system TEXT NOT NULL,
  size INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  last_sighting INTEGER REFERENCES sightings (id)
);
CREATE TABLE sightings (
  id INTEGER PRIMARY KEY,
  library_id INTEGER NOT NULL REFERENCES libraries (id),
  cell INTEGER,
  disk_id INTEGER REFERENCES disks (id),
  seen_at INTEGER NOT NULL,
  how TEXT NOT NULL CHECK (how IN ('probe', 'load', 'return', 'export', 'import'))
);
CREATE INDEX sightings_by_disk ON sightings (disk_id, seen_at);
CREATE TABLE cells (
  library_id INTEGER NOT NULL REFERENCES libraries (id),
  cell INTEGER NOT NULL,
  sighting_id INTEGER NOT NULL REFERENCES sightings (id),
  PRIMARY KEY (library_id, cell)
);
CREATE INDEX disks_by_label ON disks (label);
CREATE INDEX disks_by_uuid ON disks (uuid);
)sql";

// 2: the disks' files, enough to answer lookups, attributes, folder reads and link targets, with
// a trigram index over their names for Find.
constexpr const char* kStep2 = R"sql(
ALTER TABLE disks ADD COLUMN indexed_at INTEGER;
ALTER TABLE disks ADD COLUMN file_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE disks ADD COLUMN index_truncated INTEGER NOT NULL DEFAULT 0;
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  disk_id INTEGER NOT NULL REFERENCES disks (id) ON DELETE CASCADE,
  parent TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  mode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  atime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  gid INTEGER NOT NULL,
  links INTEGER NOT NULL,
  link_target TEXT
);
CREATE UNIQUE INDEX files_by_path ON files (disk_id, parent, name);
CREATE VIRTUAL TABLE file_names USING fts5 (name, content = 'files', content_rowid = 'id',
                                            tokenize = 'trigram');
)sql";

constexpr const char* kSteps[] = {kStep1, kStep2};
static_assert(std::size(kSteps) == kVersion);

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace

bool Migrate(sqlite3* db, std::string& error, int target) {
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
  sqlite3_stmt* statement = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  bool ok = version >= 0;
  if (!ok) error = sqlite3_errmsg(db);
  // Another program may have brought it forward meanwhile: the version is read inside the
  // transaction.
  for (int step = version; ok && step < target; ++step) {
    ok = Exec(db, kSteps[step], error) &&
         Exec(db, "PRAGMA user_version = " + std::to_string(step + 1), error);
  }
  if (ok && version < target)
    ok = Exec(db, "PRAGMA application_id = " + std::to_string(kApplicationId), error);
  if (ok && Exec(db, "COMMIT", error)) return true;
  std::string ignored;
  Exec(db, "ROLLBACK", ignored);
  return false;
}

}  // namespace vintrel::catalog::sqlite_schema
