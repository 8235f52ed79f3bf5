// The catalogue in an SQLite file, through SQLite's C API. The schema carries its version in
// PRAGMA user_version and is brought forward one step at a time; the file is marked as ours by
// its application id. WAL journal, foreign keys, a busy time-out, a transaction per change.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "catalog/catalog.h"
#include "catalog/find_text.h"
#include "catalog/sqlite_schema.h"

namespace vintrel::catalog {
namespace {

// Keeps libraries, disks, sightings and file lists in one SQLite connection. OpenSqliteCatalog
// checks the file, prepares the connection and brings the schema up to date, then hands the
// connection to a SqliteCatalog. Its queries run under one mutex through Statement, which
// remembers the first failure until Step reports it. Where a disk is follows from two links that
// must agree: the sighting its cell names and the disk's own last sighting. A file list is
// gathered through SqliteIndexWriter in a temporary table and replaces the old list in one
// transaction, so a reader sees the old list or the new one, not a mixture.
constexpr int kBusyMilliseconds = 10000;
// Files up to this size are checked whole when opened; a larger one is trusted until a read
// finds it damaged.
constexpr long long kQuickCheckBytes = 64LL << 20;

// Wraps one prepared statement. A failed preparation or binding is kept in failure_ and comes out
// of Step, so callers can chain Bind calls and test a single result.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // With -1 SQLite reads the text up to its terminating zero. It compiles the first statement
    // only, so text with several statements has to go through Exec.
    failure_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // One of the connection's kept statements (null when it could not be prepared): reset, not
  // finalized, when done.
  Statement(sqlite3* db, sqlite3_stmt* kept) : db_(db), stmt_(kept), kept_(true) {
    if (kept == nullptr) failure_ = SQLITE_ERROR;
  }
  ~Statement() {
    // A kept statement belongs to SqliteCatalog's map, which finalizes it. Here it is reset, so
    // that it holds no read open and the next user finds it without old values.
    if (kept_)
      Reset();
    else
      sqlite3_finalize(stmt_);
  }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepared, and every value bound.
  bool ok() const { return failure_ == SQLITE_OK && stmt_ != nullptr; }
  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // An empty string is bound as an empty text, not as NULL. Where the column must be NULL the
  // caller has to use BindNull.
  Statement& Bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries, such as a
    // LIKE pattern joined on the spot, which are gone before Step runs.
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull(int index) {
    Check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    // A statement that could not be prepared or fully bound is not run: its first failure is
    // returned instead, so a write cannot go ahead with a value left out.
    if (!ok()) return failure_ == SQLITE_OK ? SQLITE_ERROR : failure_;
    return sqlite3_step(stmt_);
  }
  // Makes the statement ready for another round of Bind and Step. It leaves failure_ alone, so a
  // statement that once failed to bind goes on failing.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  // Reads the column by its length, so bytes after an embedded zero are kept. NULL comes back as
  // an empty string; a caller that must tell the two apart asks Null first.
  std::string Text(int column) const {
    // The pointer is fetched before the length: SQLite may convert the value on the first call,
    // and the length has to belong to the converted form.
    const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int length = sqlite3_column_bytes(stmt_, column);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  }
  // This is the connection's latest message, not one stored with the statement, so it must be read
  // before another call on the same connection replaces it.
  std::string Error() const { return sqlite3_errmsg(db_); }

 private:
  void Check(int rc) {
    // The first failure wins, because later bindings often fail merely as a consequence of it.
    if (rc != SQLITE_OK && failure_ == SQLITE_OK) failure_ = rc;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
  int failure_ = SQLITE_OK;  // of the preparation or a binding
};

// Runs one or more statements separated by semicolons and stops at the first that fails. Without a
// surrounding transaction, those before it stay in effect.
bool Exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // The message is allocated by SQLite and has to be released with sqlite3_free. When there is
  // none, the connection's own message stands in.
  error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

std::optional<int64_t> Pragma(sqlite3* db, const char* sql, std::string& error) {
  Statement statement(db, sql);
  if (statement.Step() != SQLITE_ROW) {
    error = statement.Error();
    return std::nullopt;
  }
  return statement.Int(0);
}

// A Find text that holds a character LIKE would read as a wildcard.
bool NeedsEscape(const std::string& text) {
  return text.find_first_of("%_\\") != std::string::npos;
}

// The columns of a disk with its last place, as every disk query selects them.
constexpr const char* kDiskColumns =
    "d.key, d.uuid, d.fingerprint, d.label, d.file_system, d.size, d.first_seen, d.last_seen, "
    "d.indexed_at IS NOT NULL, d.file_count, d.index_truncated, "
    "s.library_id, l.identity, s.cell, s.seen_at, s.how";
// Left joins, so that a disk without a last sighting is still listed, with NULL in the columns of
// s and l.
constexpr const char* kDiskJoins =
    " FROM disks d LEFT JOIN sightings s ON s.id = d.last_sighting"
    " LEFT JOIN libraries l ON l.id = s.library_id";

// Reads kDiskColumns by position, so the two must change together. `first` is the number of
// columns a query puts before them: Cells selects c.cell first and passes 1, which moves the
// library id from column 11 to column 12.
Disk ReadDisk(const Statement& row, int first = 0) {
  Disk disk;
  disk.facts.key = row.Text(first + 0);
  disk.facts.uuid = row.Text(first + 1);
  disk.facts.fingerprint = row.Text(first + 2);
  disk.facts.label = row.Text(first + 3);
  disk.facts.fileSystem = row.Text(first + 4);
  disk.facts.size = static_cast<uint64_t>(row.Int(first + 5));
  disk.firstSeen = row.Int(first + 6);
  disk.lastSeen = row.Int(first + 7);
  disk.indexed = row.Int(first + 8) != 0;
  disk.fileCount = row.Int(first + 9);
  disk.indexTruncated = row.Int(first + 10) != 0;
  // A NULL library id means that the left join found no last sighting. `last` then stays unset,
  // which is different from a place whose cell is unknown.
  if (!row.Null(first + 11)) {
    Place place;
    place.library = row.Int(first + 11);
    place.libraryIdentity = row.Text(first + 12);
    // A sighting without a cell is stored as NULL and handed out as -1. AddSighting turns a
    // negative cell back into NULL.
    place.cell = row.Null(first + 13) ? -1 : static_cast<int>(row.Int(first + 13));
    place.when = row.Int(first + 14);
    // A name that HowFromName does not know is read as a probe rather than failing the whole row.
    place.how = HowFromName(row.Text(first + 15)).value_or(How::kProbe);
    disk.last = place;
  }
  return disk;
}

// Reads the columns of kEntryColumns by position, starting at column 0.
FileEntry ReadEntry(const Statement& row) {
  FileEntry entry;
  entry.path = JoinPath(row.Text(0), row.Text(1));
  const int64_t type = row.Int(2);
  // The number is checked before the cast, so a value outside 0 to 3, say 7, becomes kOther
  // instead of an enumerator that does not exist.
  entry.type = type >= 0 && type <= 3 ? static_cast<EntryType>(type) : EntryType::kOther;
  entry.mode = static_cast<uint32_t>(row.Int(3));
  entry.size = static_cast<uint64_t>(row.Int(4));
  entry.mtimeNs = row.Int(5);
  entry.atimeNs = row.Int(6);
  entry.ctimeNs = row.Int(7);
  entry.uid = static_cast<uint32_t>(row.Int(8));
  entry.gid = static_cast<uint32_t>(row.Int(9));
  entry.links = static_cast<uint32_t>(row.Int(10));
  entry.linkTarget = row.Text(11);
  return entry;
}
// This order is shared by ReadEntry, the staging table made in IndexFiles, the twelve positional
// values of Stage and the copy in Publish. A new column has to be added in all of them at the same
// position.
constexpr const char* kEntryColumns =
    "parent, name, type, mode, size, mtime_ns, atime_ns, ctime_ns, uid, gid, links, link_target";

class SqliteCatalog;

// Collects a disk's new file list. Add fills pending_, Flush moves full batches into the staging
// table, and Commit flushes the rest and has the catalogue publish it. Destroying the writer
// without a Commit leaves the disk's old list as it was.
class SqliteIndexWriter : public FileIndexWriter {
 public:
  SqliteIndexWriter(SqliteCatalog& catalog, std::string diskKey, std::string staging)
      : catalog_(catalog), diskKey_(std::move(diskKey)), staging_(std::move(staging)) {}
  ~SqliteIndexWriter() override;
  bool Add(const FileEntry& entry, std::string& error) override;
  bool Commit(bool truncated, std::string& error) override;

 private:
  bool Flush(std::string& error);

  // Held by reference and used by the destructor as well, so the catalogue has to outlive its
  // writers.
  SqliteCatalog& catalog_;
  std::string diskKey_;
  std::string staging_;  // a table of the connection's own temporary database
  std::vector<FileEntry> pending_;
  // Makes a second Commit answer true without publishing again.
  bool committed_ = false;
};

// Interrupts the connection's statements once `budget` has passed (none for a zero budget),
// for as long as it lives.
class SearchDeadline {
 public:
  SearchDeadline(sqlite3* db, std::chrono::milliseconds budget) : db_(db) {
    // Without a budget no handler is installed, so armed_ stays false and the destructor leaves
    // the connection alone.
    if (budget.count() <= 0) return;
    // The steady clock is not moved by changes to the system time, which could otherwise end a
    // search early or keep it running.
    end_ = std::chrono::steady_clock::now() + budget;
    // Every 1,000 virtual machine steps: well under a millisecond.
    sqlite3_progress_handler(db_, 1000, &SearchDeadline::Check, this);
    armed_ = true;
  }
  ~SearchDeadline() {
    // SQLite holds a pointer to this object. The handler must be removed before the object goes,
    // or the next long statement would call into dead memory.
    if (armed_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  // The address of this very object is registered with SQLite, so a copy would not be the one that
  // Check marks.
  SearchDeadline(const SearchDeadline&) = delete;
  SearchDeadline& operator=(const SearchDeadline&) = delete;

  // Tells an interruption by this deadline from one with another cause, since both end the
  // statement with SQLITE_INTERRUPT.
  bool Passed() const { return passed_; }

 private:
  // Called by SQLite while a statement runs. Returning 0 lets it go on; any other value makes the
  // running Step end with SQLITE_INTERRUPT.
  static int Check(void* self) {
    auto* deadline = static_cast<SearchDeadline*>(self);
    if (std::chrono::steady_clock::now() < deadline->end_) return 0;
    deadline->passed_ = true;
    return 1;
  }

  sqlite3* db_;
  std::chrono::steady_clock::time_point end_{};
  bool armed_ = false;
  bool passed_ = false;
};

// Owns the connection and the kept statements. The public calls that use the database take mutex_
// first; the private helpers take no lock and rely on their caller holding it.
class SqliteCatalog : public Catalog {
 public:
  SqliteCatalog(sqlite3* db, std::string location, bool readOnly)
      : db_(db), location_(std::move(location)), readOnly_(readOnly) {}
  ~SqliteCatalog() override {
    // The kept statements are finalized before the connection is closed, since a connection lives
    // on as long as one of its statements does.
    for (const auto& [sql, statement] : kept_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  std::string Location() const override { return location_; }
  bool ReadOnly() const override { return readOnly_; }

  // Answers the row id of a library and adds or updates its row where needed. It reads without a
  // transaction first and returns at once if nothing has changed; otherwise it reads again inside
  // a write transaction and then refreshes the address, adopts the row kept under the address, or
  // inserts a new one.
  std::optional<int64_t> Library(const LibraryKey& key, std::string& error) override {
    std::lock_guard lock(mutex_);
    const std::string identity = key.Identity();
    // Until its serial number was read the library was known by its address: that row is its
    // own (its vendor and product are in the name) and takes the number, history and all.
    const std::string formerly = key.serial.empty() ? std::string() : key.AddressIdentity();
    {
      // Read first: a library known as it is needs no write, so that a start never waits on
      // another program's long transaction (a disk being indexed).
      bool failed = false;
      std::string address;
      auto id = LibraryRow(identity, failed, error, &address);
      if (failed) return std::nullopt;
      // `former` is a row still filed under the address although the serial number is now known.
      // Its presence alone calls for a write, because it has to be adopted or merged.
      const auto former = formerly.empty() ? std::nullopt : LibraryRow(formerly, failed, error);
      if (failed) return std::nullopt;
      // Nothing to write: either there is no serial number to add, or the number's row already has
      // this address and no address row is left over.
      if (id && (key.serial.empty() || (!former && address == key.address))) return id;
      // A read-only catalogue cannot adopt or merge, so it makes do with the row under the
      // address. When neither row exists, Writable supplies the error text.
      if (readOnly_) {
        if (!id) id = former;
        if (!id) Writable(error);
        return id;
      }
    }
    if (!Begin(error)) return std::nullopt;
    bool failed = false;
    // Read again now that the write lock is held: another program may have added or changed the
    // row since the first look.
    auto id = LibraryRow(identity, failed, error);
    bool ok = !failed;
    bool adopted = false;
    if (ok && id && !key.serial.empty()) {
      // Known by its number: the address says where it was reached last.
      Statement moved(db_, "UPDATE libraries SET address = ? WHERE id = ? AND address <> ?");
      moved.Bind(1, key.address).Bind(2, *id).Bind(3, key.address);
      ok = moved.Step() == SQLITE_DONE || Fail(moved, error);
      // A row of this address from before the number was read, beside the number's own (the
      // library was reached at two addresses then): its history joins the number's.
      const auto former = ok ? LibraryRow(formerly, failed, error) : std::nullopt;
      ok = ok && !failed && (!former || MergeLibrary(*former, *id, error));
    } else if (ok && !id && !formerly.empty()) {
      // The row keeps its id, so the sightings and cells that refer to it stay attached. The test
      // for an empty serial keeps a row that already carries a number from being taken over.
      Statement adopt(db_,
                      "UPDATE libraries SET identity = ?, serial = ?, address = ? "
                      "WHERE identity = ? AND serial = ''");
      adopt.Bind(1, identity).Bind(2, key.serial).Bind(3, key.address).Bind(4, formerly);
      ok = adopt.Step() == SQLITE_DONE || Fail(adopt, error);
      // No changed row means that there was no address row to adopt, and the library is inserted
      // as new below.
      adopted = ok && sqlite3_changes(db_) > 0;
    }
    if (ok && !id && !adopted) {
      Statement add(db_,
                    "INSERT INTO libraries (identity, vendor, product, serial, address) "
                    "VALUES (?, ?, ?, ?, ?)");
      add.Bind(1, identity).Bind(2, key.vendor).Bind(3, key.product).Bind(4, key.serial);
      add.Bind(5, key.address);
      ok = add.Step() == SQLITE_DONE || Fail(add, error);
    }
    // An adopted or inserted row is looked up by its new identity, which serves both cases with
    // one query.
    if (ok && !id) {
      id = LibraryRow(identity, failed, error);
      ok = id.has_value();
    }
    if (!End(ok, error)) return std::nullopt;
    return id;
  }

  // Stores a disk's facts and its sighting in one transaction. `before` receives what the
  // catalogue held until then, so that the caller can compare.
  bool RecordDisk(int64_t library, int cell, const DiskFacts& facts, How how, Time when,
                  Before& before, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!Writable(error) || !Begin(error)) return false;
    before = {};
    // Both lookups have to come before the writes: AddSighting changes the cell's sighting and the
    // disk's last one, and would replace the very state `before` is meant to show.
    if (cell >= 0) before.cellDisk = DiskInCell(library, cell);
    before.disk = DiskByKey(facts.key);
    bool ok = true;
    if (!before.disk) {
      Statement add(db_,
                    "INSERT INTO disks (key, uuid, fingerprint, label, file_system, size, "
                    "first_seen, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      add.Bind(1, facts.key).Bind(2, facts.uuid).Bind(3, facts.fingerprint).Bind(4, facts.label);
      // SQLite integers are signed 64-bit, so the unsigned size is cast here and cast back in
      // ReadDisk.
      add.Bind(5, facts.fileSystem).Bind(6, static_cast<int64_t>(facts.size));
      add.Bind(7, when).Bind(8, when);
      ok = add.Step() == SQLITE_DONE || Fail(add, error);
    } else {
      // The seen times are left out here: AddSighting, which runs next, moves last_seen, and
      // first_seen stays as it was.
      Statement update(db_,
                       "UPDATE disks SET uuid = ?, fingerprint = ?, label = ?, file_system = ?, "
                       "size = ? WHERE key = ?");
      update.Bind(1, facts.uuid).Bind(2, facts.fingerprint).Bind(3, facts.label);
      update.Bind(4, facts.fileSystem).Bind(5, static_cast<int64_t>(facts.size));
      update.Bind(6, facts.key);
      ok = update.Step() == SQLITE_DONE || Fail(update, error);
    }
    ok = ok && AddSighting(library, cell, facts.key, how, when, error);
    return End(ok, error);
  }

  // Records what was seen in a cell when there may be no facts about the disk. With an empty key
  // the sighting has no disk, which makes the cell show none.
  bool RecordCell(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                  std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!Writable(error) || !Begin(error)) return false;
    std::string key = diskKey;
    // An export may come without a disk key. The disk the catalogue has in that cell is then the
    // one that left, so the sighting is put to its name.
    if (how == How::kExport && key.empty() && cell >= 0) {
      if (const auto disk = DiskInCell(library, cell)) key = disk->facts.key;
    }
    // A key the catalogue does not know is dropped and the sighting is stored without a disk.
    if (!key.empty() && !DiskByKey(key)) key.clear();
    const bool ok = AddSighting(library, cell, key, how, when, error);
    return End(ok, error);
  }

  // Lists the cells that hold a known disk. If a disk was seen in cell 4 and later in cell 9, cell
  // 4 still names the older sighting; the condition on d.last_sighting then drops cell 4 and keeps
  // cell 9. Exported disks are left out by the last condition.
  std::optional<std::vector<CellDisk>> Cells(int64_t library, std::string& error) override {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT c.cell, ") + kDiskColumns +
                            " FROM cells c JOIN sightings cs ON cs.id = c.sighting_id"
                            " JOIN disks d ON d.id = cs.disk_id AND d.last_sighting = cs.id"
                            " LEFT JOIN sightings s ON s.id = d.last_sighting"
                            " LEFT JOIN libraries l ON l.id = s.library_id"
                            " WHERE c.library_id = ? AND cs.how <> 'export' ORDER BY c.cell";
    Statement query(db_, sql.c_str());
    query.Bind(1, library);
    std::vector<CellDisk> cells;
    int rc;
    // Column 0 is the cell, so the disk's columns start at 1.
    while ((rc = query.Step()) == SQLITE_ROW)
      cells.push_back({static_cast<int>(query.Int(0)), ReadDisk(query, 1)});
    // The comma runs Fail for its effect on `error` and then returns nullopt. The other list
    // queries below use the same form.
    if (rc != SQLITE_DONE) return Fail(query, error), std::nullopt;
    return cells;
  }

  // An empty answer has two meanings: `error` is written when the query failed and left untouched
  // when the disk is simply not there. A caller should pass in an empty string to tell them apart.
  std::optional<Disk> FindDisk(const std::string& diskKey, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::string failure;
    auto disk = DiskByKey(diskKey, &failure);
    if (!failure.empty()) error = failure;
    return disk;
  }

  // Finds disks by label or uuid first and file names second, with `limit` shared between them.
  // With a limit of 50 and 8 disks found, at most 44 minus 2, that is 42, file names follow. An
  // empty text or a limit of zero or less gives an empty result, not an error.
  std::optional<Found> FindWithin(const std::string& text, int limit,
                                  std::chrono::milliseconds nameSearch,
                                  std::string& error) override {
    std::lock_guard lock(mutex_);
    Found found;
    std::vector<Hit>& hits = found.hits;
    if (text.empty() || limit <= 0) return found;
    const std::string disks = std::string("SELECT ") + kDiskColumns + kDiskJoins +
                              " WHERE d.label LIKE ? ESCAPE '\\' OR d.uuid LIKE ? ESCAPE '\\'"
                              " ORDER BY d.label, d.key LIMIT ?";
    Statement byDisk(db_, disks.c_str());
    // The label may hold the text anywhere, while the uuid has to begin with it.
    byDisk.Bind(1, "%" + LikeEscaped(text) + "%").Bind(2, LikeEscaped(text) + "%").Bind(3, limit);
    int rc;
    while ((rc = byDisk.Step()) == SQLITE_ROW) hits.push_back({ReadDisk(byDisk), {}});
    if (rc != SQLITE_DONE) return Fail(byDisk, error), std::nullopt;

    // Disks alone may use up the limit; the file names are then not searched at all.
    const int left = limit - static_cast<int>(hits.size());
    if (left <= 0) return found;
    // The trigram index answers a LIKE with three characters in a row; shorter texts scan.
    const std::string files = std::string("SELECT ") + kDiskColumns +
                              ", f.parent, f.name FROM file_names n"
                              " JOIN files f ON f.id = n.rowid JOIN disks d ON d.id = f.disk_id"
                              " LEFT JOIN sightings s ON s.id = d.last_sighting"
                              " LEFT JOIN libraries l ON l.id = s.library_id"
                              " WHERE n.name LIKE ?" +
                              // The trigram index answers a LIKE only without an ESCAPE
                              // clause: a text with % or _ of its own is matched by a scan.
                              std::string(NeedsEscape(text) ? " ESCAPE '\\'" : "") + " LIMIT ?";
    Statement byName(db_, files.c_str());
    byName.Bind(1, NamePattern(text)).Bind(2, left);
    // Only a search that reads every name is bounded: an indexed one always answers in full.
    const bool readsEveryName = !NameIndexAnswers(text) || NeedsEscape(text);
    // Declared after byName, so it is destroyed first and its handler is gone before the statement
    // is finalized. It covers the name search alone; the disk query above runs without a deadline.
    const SearchDeadline deadline(db_, readsEveryName ? nameSearch : std::chrono::milliseconds(0));
    while ((rc = byName.Step()) == SQLITE_ROW) {
      // kDiskColumns fills columns 0 to 15, so the parent folder is column 16 and the name column
      // 17. Adding a disk column shifts both.
      constexpr int kParent = 16;
      hits.push_back({ReadDisk(byName), JoinPath(byName.Text(kParent), byName.Text(kParent + 1))});
    }
    // Running out of time is not a failure: the hits found so far are returned, marked as cut
    // short.
    if (rc == SQLITE_INTERRUPT && deadline.Passed()) {
      found.cutShort = true;
      return found;
    }
    if (rc != SQLITE_DONE) return Fail(byName, error), std::nullopt;
    return found;
  }

  // Makes an empty staging table and a writer for it. The catalogue's own tables are not changed
  // until the writer's Commit.
  std::unique_ptr<FileIndexWriter> IndexFiles(const std::string& diskKey,
                                              std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!Writable(error)) return nullptr;
    if (!DiskByKey(diskKey)) {
      error = "the disk " + diskKey + " is not in the catalogue";
      return nullptr;
    }
    // The counter gives each writer a table of its own, staged_files_1, staged_files_2 and so on,
    // so writers may exist side by side. A table name cannot be bound as a value, which is why it
    // is joined into the SQL.
    const std::string staging = "staged_files_" + std::to_string(++stagings_);
    const std::string sql = "CREATE TEMP TABLE " + staging +
                            " (parent TEXT, name TEXT, type INTEGER, mode INTEGER, size INTEGER,"
                            " mtime_ns INTEGER, atime_ns INTEGER, ctime_ns INTEGER, uid INTEGER,"
                            " gid INTEGER, links INTEGER, link_target TEXT)";
    if (!Exec(db_, sql.c_str(), error)) return nullptr;
    return std::make_unique<SqliteIndexWriter>(*this, diskKey, staging);
  }

  // Finds one entry through its parent folder and name. As in FindDisk, nullopt with `error`
  // untouched means that there is no such entry.
  std::optional<FileEntry> Lookup(const std::string& diskKey, const std::string& path,
                                  std::string& error) override {
    std::lock_guard lock(mutex_);
    const auto [parent, name] = SplitPath(path);
    const std::string sql = std::string("SELECT ") + kEntryColumns +
                            " FROM files WHERE disk_id = (SELECT id FROM disks WHERE key = ?)"
                            " AND parent = ? AND name = ?";
    // The kept statement is reset when `query` goes out of scope, which happens after ReadEntry
    // has copied the row.
    Statement query(db_, Kept(sql));
    query.Bind(1, diskKey).Bind(2, parent).Bind(3, name);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) return ReadEntry(query);
    if (rc != SQLITE_DONE) Fail(query, error);
    return std::nullopt;
  }

  // Lists the direct children of a folder by name; an empty path stands for the root. A folder
  // that is not in the catalogue gives an empty list and true, just like an empty folder.
  bool ListFolder(const std::string& diskKey, const std::string& path,
                  std::vector<FileEntry>& entries, std::string& error) override {
    std::lock_guard lock(mutex_);
    entries.clear();
    const std::string folder = path.empty() ? "/" : path;
    const std::string sql = std::string("SELECT ") + kEntryColumns +
                            " FROM files WHERE disk_id = (SELECT id FROM disks WHERE key = ?)"
                            " AND parent = ? AND name <> '' ORDER BY name";
    Statement query(db_, Kept(sql));
    query.Bind(1, diskKey).Bind(2, folder);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) entries.push_back(ReadEntry(query));
    return rc == SQLITE_DONE || Fail(query, error);
  }

  std::optional<std::vector<LibraryKey>> Libraries(std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement query(db_, "SELECT vendor, product, serial, address FROM libraries ORDER BY id");
    std::vector<LibraryKey> libraries;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW)
      libraries.push_back({query.Text(0), query.Text(1), query.Text(2), query.Text(3)});
    if (rc != SQLITE_DONE) return Fail(query, error), std::nullopt;
    return libraries;
  }

  std::optional<std::vector<Disk>> Disks(std::string& error) override {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kDiskColumns + kDiskJoins + " ORDER BY d.id";
    Statement query(db_, sql.c_str());
    std::vector<Disk> disks;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) disks.push_back(ReadDisk(query));
    if (rc != SQLITE_DONE) return Fail(query, error), std::nullopt;
    return disks;
  }

  // Gives the whole history, oldest first, with the row id settling equal times. A sighting
  // without a disk has an empty diskKey, and one without a cell has -1.
  std::optional<std::vector<Sighting>> Sightings(std::string& error) override {
    std::lock_guard lock(mutex_);
    Statement query(db_,
                    "SELECT l.identity, s.cell, d.key, s.seen_at, s.how FROM sightings s"
                    " JOIN libraries l ON l.id = s.library_id LEFT JOIN disks d ON d.id = s.disk_id"
                    " ORDER BY s.seen_at, s.id");
    std::vector<Sighting> sightings;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
      Sighting sighting;
      sighting.libraryIdentity = query.Text(0);
      sighting.cell = query.Null(1) ? -1 : static_cast<int>(query.Int(1));
      sighting.diskKey = query.Text(2);
      sighting.when = query.Int(3);
      sighting.how = HowFromName(query.Text(4)).value_or(How::kProbe);
      sightings.push_back(std::move(sighting));
    }
    if (rc != SQLITE_DONE) return Fail(query, error), std::nullopt;
    return sightings;
  }

  // Hands the entries over one at a time, so a large list is never held in memory whole. The mutex
  // stays locked during the calls, so other threads wait until the walk ends.
  bool ForEachFile(const std::string& diskKey, const std::function<bool(const FileEntry&)>& each,
                   std::string& error) override {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kEntryColumns +
                            " FROM files WHERE disk_id = (SELECT id FROM disks WHERE key = ?)"
                            " ORDER BY parent, name";
    Statement query(db_, sql.c_str());
    query.Bind(1, diskKey);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW)
      if (!each(ReadEntry(query))) return true;
    return rc == SQLITE_DONE || Fail(query, error);
  }

  // Adds a disk from elsewhere, or moves first_seen of a known one back if the other is earlier. A
  // known disk keeps its label, size and other facts. It is a single statement, so it needs no
  // Begin and End.
  bool MergeDisk(const Disk& disk, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!Writable(error)) return false;
    const DiskFacts& facts = disk.facts;
    Statement merge(db_,
                    "INSERT INTO disks (key, uuid, fingerprint, label, file_system, size, "
                    "first_seen, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (key) DO "
                    "UPDATE SET first_seen = min(first_seen, excluded.first_seen)");
    merge.Bind(1, facts.key).Bind(2, facts.uuid).Bind(3, facts.fingerprint).Bind(4, facts.label);
    merge.Bind(5, facts.fileSystem).Bind(6, static_cast<int64_t>(facts.size));
    // last_seen starts at the first time as well. The sightings merged afterwards move it forward
    // through AddSighting.
    merge.Bind(7, disk.firstSeen).Bind(8, disk.firstSeen);
    return merge.Step() == SQLITE_DONE || Fail(merge, error);
  }

  // Adds a sighting from elsewhere unless the same one is already stored, so merging the same
  // history twice does not double it. The library has to be in the catalogue beforehand.
  bool MergeSighting(const Sighting& sighting, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (!Writable(error) || !Begin(error)) return false;
    Statement library(db_, "SELECT id FROM libraries WHERE identity = ?");
    library.Bind(1, sighting.libraryIdentity);
    if (library.Step() != SQLITE_ROW) {
      error = "the library " + sighting.libraryIdentity + " is not in the catalogue";
      return End(false, error);
    }
    const int64_t id = library.Int(0);
    // IS is used instead of = because cell and disk may be NULL, and NULL = NULL is not true in
    // SQL. An unknown disk key turns into NULL here, which matches the way such a sighting is
    // stored below.
    Statement same(db_,
                   "SELECT 1 FROM sightings WHERE library_id = ? AND cell IS ? AND disk_id IS "
                   "(SELECT id FROM disks WHERE key = ?) AND seen_at = ? AND how = ?");
    same.Bind(1, id);
    if (sighting.cell >= 0)
      same.Bind(2, sighting.cell);
    else
      same.BindNull(2);
    same.Bind(3, sighting.diskKey).Bind(4, sighting.when).Bind(5, HowName(sighting.how));
    const int rc = same.Step();
    // Already there: the transaction ends as a success with nothing written.
    if (rc == SQLITE_ROW) return End(true, error);
    if (rc != SQLITE_DONE) return End(Fail(same, error), error);
    std::string key = sighting.diskKey;
    if (!key.empty() && !DiskByKey(key)) key.clear();
    return End(AddSighting(id, sighting.cell, key, sighting.how, sighting.when, error), error);
  }

  // --- for the index writer

  bool Stage(const std::string& staging, const std::vector<FileEntry>& entries,
             std::string& error) {
    std::lock_guard lock(mutex_);
    // Only the connection's temporary database is written: no lock on the catalogue's file.
    if (!Exec(db_, "BEGIN", error)) return false;
    // The values go in by position, in the column order of the CREATE TEMP TABLE in IndexFiles.
    const std::string sql = "INSERT INTO " + staging + " VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
    Statement insert(db_, sql.c_str());
    // Tested before the loop, so that a statement that cannot be prepared is reported even for an
    // empty batch.
    bool ok = insert.ok() || Fail(insert, error);
    for (const FileEntry& entry : entries) {
      if (!ok) break;
      const auto [parent, name] = SplitPath(entry.path);
      insert.Bind(1, parent).Bind(2, name).Bind(3, static_cast<int64_t>(entry.type));
      insert.Bind(4, static_cast<int64_t>(entry.mode)).Bind(5, static_cast<int64_t>(entry.size));
      insert.Bind(6, entry.mtimeNs).Bind(7, entry.atimeNs).Bind(8, entry.ctimeNs);
      insert.Bind(9, static_cast<int64_t>(entry.uid)).Bind(10, static_cast<int64_t>(entry.gid));
      insert.Bind(11, static_cast<int64_t>(entry.links));
      if (entry.type == EntryType::kSymlink)
        insert.Bind(12, entry.linkTarget);
      else
        insert.BindNull(12);
      ok = insert.Step() == SQLITE_DONE || Fail(insert, error);
      // A statement has to be reset before new values can be bound for the next entry.
      insert.Reset();
    }
    return End(ok, error);
  }

  // Replaces the file list of a disk with the staged one, along with the name index and the disk's
  // counters. Everything is done in one transaction, so a failure leaves the previous list in
  // place.
  bool Publish(const std::string& diskKey, const std::string& staging, bool truncated,
               std::string& error) {
    std::lock_guard lock(mutex_);
    if (!Begin(error)) return false;
    Statement disk(db_, "SELECT id FROM disks WHERE key = ?");
    disk.Bind(1, diskKey);
    if (disk.Step() != SQLITE_ROW) {
      error = "the disk " + diskKey + " is not in the catalogue";
      return End(false, error);
    }
    // Exec takes no bound values, so the id is joined into the SQL. It is a number read from the
    // database, which cannot change the meaning of the text.
    const std::string id = std::to_string(disk.Int(0));
    // The order matters. The name index is told to forget the old names while they can still be
    // read from files; then the old rows go, the staged rows come in, and their new ids are
    // indexed. The count is taken last, from the stored rows, so a staged row replaced by a later
    // duplicate is not counted.
    const std::string sql =
        "INSERT INTO file_names (file_names, rowid, name) SELECT 'delete', id, name FROM files"
        " WHERE disk_id = " +
        id +
        ";"
        "DELETE FROM files WHERE disk_id = " +
        id +
        ";"
        "INSERT OR REPLACE INTO files (disk_id, " +
        kEntryColumns + ") SELECT " + id + ", " + kEntryColumns + " FROM " + staging +
        ";"
        "INSERT INTO file_names (rowid, name) SELECT id, name FROM files WHERE disk_id = " +
        id +
        ";"
        "UPDATE disks SET indexed_at = strftime('%s', 'now'), index_truncated = " +
        (truncated ? "1" : "0") +
        ", file_count = (SELECT count(*) FROM files WHERE disk_id = " + id + ") WHERE id = " + id +
        ";";
    const bool ok = Exec(db_, sql.c_str(), error);
    if (!End(ok, error)) return false;
    // The index's pages go from the log into the file now, so that the next short write (a
    // sighting) does not pay for them.
    std::string ignored;
    Exec(db_, "PRAGMA wal_checkpoint(PASSIVE)", ignored);
    return true;
  }

  // Called from the writer's destructor, which has no way to report an error, so a failure is
  // ignored. The table is temporary and ends with the connection in any case.
  void DropStaging(const std::string& staging) {
    std::lock_guard lock(mutex_);
    std::string ignored;
    Exec(db_, ("DROP TABLE IF EXISTS " + staging).c_str(), ignored);
  }

 private:
  bool Fail(const Statement& statement, std::string& error) const {
    error = statement.Error();
    return false;
  }

  // Moves the sightings and cells of library `from` to library `into` and drops `from`. A cell
  // both know keeps the later of their sightings.
  bool MergeLibrary(int64_t from, int64_t into, std::string& error) {
    // Here ?1 is `from` and ?2 is `into`. Take a cell both know, seen at 100 in `from` and at 200
    // in `into`: the first step deletes the older row of `from`. With the times swapped, the first
    // step leaves it, the second deletes the row of `into`, and the third moves the newer one
    // over. Equal times keep the row of `into`. Once the doubles are gone, the move cannot meet a
    // cell that is already taken.
    constexpr const char* kSteps[] = {
        "DELETE FROM cells WHERE library_id = ?1 AND EXISTS (SELECT 1 FROM cells b JOIN "
        "sightings sb ON sb.id = b.sighting_id WHERE b.library_id = ?2 AND b.cell = cells.cell "
        "AND sb.seen_at >= (SELECT seen_at FROM sightings WHERE id = cells.sighting_id))",
        "DELETE FROM cells WHERE library_id = ?2 AND cell IN "
        "(SELECT cell FROM cells WHERE library_id = ?1)",
        "UPDATE cells SET library_id = ?2 WHERE library_id = ?1",
        "UPDATE sightings SET library_id = ?2 WHERE library_id = ?1",
    };
    for (const char* sql : kSteps) {
      Statement step(db_, sql);
      step.Bind(1, from).Bind(2, into);
      if (step.Step() != SQLITE_DONE) return Fail(step, error);
    }
    // The library's row goes last, when no cell or sighting refers to it any more.
    Statement drop(db_, "DELETE FROM libraries WHERE id = ?");
    drop.Bind(1, from);
    return drop.Step() == SQLITE_DONE || Fail(drop, error);
  }

  // The library's row by its identity, and its address; none with `failed` false when there is
  // none.
  std::optional<int64_t> LibraryRow(const std::string& identity, bool& failed, std::string& error,
                                    std::string* address = nullptr) {
    Statement find(db_, "SELECT id, address FROM libraries WHERE identity = ?");
    find.Bind(1, identity);
    const int rc = find.Step();
    // Both a row and the end of the results are proper answers; anything else is a failure, which
    // callers must not take for an unknown library and insert it again.
    failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (failed) Fail(find, error);
    if (rc == SQLITE_ROW && address != nullptr) *address = find.Text(1);
    return rc == SQLITE_ROW ? std::optional(find.Int(0)) : std::nullopt;
  }

  bool Writable(std::string& error) const {
    if (!readOnly_) return true;
    error = location_ + " is read-only";
    return false;
  }

  // IMMEDIATE takes the write lock at the start. Waiting for another writer happens here, and what
  // is read inside the transaction cannot be changed by someone else before the write.
  bool Begin(std::string& error) { return Exec(db_, "BEGIN IMMEDIATE", error); }
  // Commits when `ok`, else rolls back; answers `ok` and the commit's success.
  bool End(bool ok, std::string& error) {
    if (ok && Exec(db_, "COMMIT", error)) return true;
    // The rollback's own message is thrown away, so that `error` keeps the reason that led to it.
    std::string ignored;
    Exec(db_, "ROLLBACK", ignored);
    return false;
  }

  // The statement of `sql`, prepared once: the queries a folder view asks for every folder and
  // file are not parsed again each time.
  sqlite3_stmt* Kept(const std::string& sql) {
    // The map is keyed by the full SQL text, so equal queries share one statement. Two uses must
    // not overlap: the second would reset the first in the middle of its rows.
    if (const auto it = kept_.find(sql); it != kept_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      // A failed preparation is not stored, so the next call tries again.
      return nullptr;
    }
    kept_[sql] = statement;
    return statement;
  }

  // Looks a disk up by key. A query failure is told apart from an unknown key only if the caller
  // passes `failure`.
  std::optional<Disk> DiskByKey(const std::string& key, std::string* failure = nullptr) {
    const std::string sql = std::string("SELECT ") + kDiskColumns + kDiskJoins + " WHERE d.key = ?";
    Statement query(db_, Kept(sql));
    query.Bind(1, key);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) return ReadDisk(query);
    if (rc != SQLITE_DONE && failure != nullptr) *failure = query.Error();
    return std::nullopt;
  }

  // The disk the catalogue has in the cell: the cell's last sighting names it, that is the
  // disk's own last sighting, and it did not leave through the slot.
  std::optional<Disk> DiskInCell(int64_t library, int cell) {
    const std::string sql = std::string("SELECT ") + kDiskColumns +
                            " FROM cells c JOIN sightings cs ON cs.id = c.sighting_id"
                            " JOIN disks d ON d.id = cs.disk_id AND d.last_sighting = cs.id"
                            " LEFT JOIN sightings s ON s.id = d.last_sighting"
                            " LEFT JOIN libraries l ON l.id = s.library_id"
                            " WHERE c.library_id = ? AND c.cell = ? AND cs.how <> 'export'";
    Statement query(db_, sql.c_str());
    query.Bind(1, library).Bind(2, cell);
    if (query.Step() == SQLITE_ROW) return ReadDisk(query);
    return std::nullopt;
  }

  // Stores a sighting, then updates the disk's last sighting and the cell's. It opens no
  // transaction of its own, so callers wrap it in Begin and End to keep the three writes together.
  bool AddSighting(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                   std::string& error) {
    Statement add(db_,
                  "INSERT INTO sightings (library_id, cell, disk_id, seen_at, how) VALUES "
                  "(?, ?, (SELECT id FROM disks WHERE key = ?), ?, ?)");
    add.Bind(1, library);
    if (cell >= 0)
      add.Bind(2, cell);
    else
      add.BindNull(2);
    if (diskKey.empty())
      add.BindNull(3);
    else
      add.Bind(3, diskKey);
    add.Bind(4, when).Bind(5, HowName(how));
    if (add.Step() != SQLITE_DONE) return Fail(add, error);
    // Read straight after the insert, because the next insert on this connection would change it.
    const int64_t sighting = sqlite3_last_insert_rowid(db_);
    if (!diskKey.empty()) {
      // "Last seen" follows the latest time, whatever order the sightings come in.
      Statement disk(db_,
                     "UPDATE disks SET last_sighting = CASE WHEN ? >= last_seen OR last_sighting "
                     "IS NULL THEN ? ELSE last_sighting END, last_seen = max(last_seen, ?) "
                     "WHERE key = ?");
      // The time is bound twice, for the comparison and for max. With last_seen at 500, a sighting
      // from 400 changes neither column; one from 500 becomes the last sighting, because equal
      // times favour the newcomer.
      disk.Bind(1, when).Bind(2, sighting).Bind(3, when).Bind(4, diskKey);
      if (disk.Step() != SQLITE_DONE) return Fail(disk, error);
    }
    // Without a cell there is no place to update, and the sighting stays part of the history
    // alone.
    if (cell < 0) return true;
    Statement place(
        db_,
        "INSERT INTO cells (library_id, cell, sighting_id) VALUES (?, ?, ?) "
        "ON CONFLICT (library_id, cell) DO UPDATE SET sighting_id = excluded.sighting_id");
    place.Bind(1, library).Bind(2, cell).Bind(3, sighting);
    return place.Step() == SQLITE_DONE || Fail(place, error);
  }

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> kept_;  // by SQL text
  std::string location_;
  bool readOnly_;
  // Recursive because ForEachFile calls its callback with the lock held, and that callback may ask
  // the catalogue something on the same thread. The connection is opened with SQLITE_OPEN_NOMUTEX,
  // so this lock is what keeps threads apart.
  std::recursive_mutex mutex_;
  int stagings_ = 0;
};

// The number of entries held in memory before they are written out. Larger batches mean fewer
// transactions but more memory.
constexpr std::size_t kStageBatch = 4096;

SqliteIndexWriter::~SqliteIndexWriter() {
  catalog_.DropStaging(staging_);
}

bool SqliteIndexWriter::Add(const FileEntry& entry, std::string& error) {
  pending_.push_back(entry);
  // The first 4,095 entries just wait in memory and succeed; the 4,096th writes the batch, so that
  // call may report a database error.
  return pending_.size() < kStageBatch || Flush(error);
}

bool SqliteIndexWriter::Flush(std::string& error) {
  const bool ok = catalog_.Stage(staging_, pending_, error);
  pending_.clear();
  return ok;
}

bool SqliteIndexWriter::Commit(bool truncated, std::string& error) {
  if (committed_) return true;
  // The remaining entries have to be staged before publishing, or the tail of the list would be
  // missing. Flushing an empty batch does no harm.
  if (!Flush(error) || !catalog_.Publish(diskKey_, staging_, truncated, error)) return false;
  committed_ = true;
  return true;
}

std::string Reason(const std::string& location, const std::string& reason) {
  return location + ": " + reason;
}

bool MakeFolders(const std::string& path) {
  // Starts at 1 to pass over a leading slash. For /a/b/c.db it makes /a and then /a/b; the part
  // after the last slash is the file itself and is not made.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // A folder that already exists is fine. New ones are open to their owner alone.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// Opens or creates the catalogue and refuses, with `problem` filled in, whatever is not a usable
// one. An empty location gives a catalogue in memory. The checks come before the first write, so a
// database of another program or of a newer schema is turned away unchanged.
std::unique_ptr<Catalog> OpenSqliteCatalog(const std::string& location, std::string& problem) {
  const bool memory = location.empty() || location == ":memory:";
  const std::string path = memory ? ":memory:" : location;
  bool readOnly = false;
  bool exists = false;
  long long bytes = 0;
  if (!memory) {
    struct stat info {};
    // lstat looks at the link itself, so a link to nothing can be told from a missing file. For a
    // working link, stat then replaces `info` with the target's data, which the checks below use.
    if (lstat(path.c_str(), &info) == 0) {
      exists = true;
      if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) {
        problem = Reason(path, "a symbolic link to nothing");
        return nullptr;
      }
      if (!S_ISREG(info.st_mode)) {
        problem = Reason(path, "not a regular file");
        return nullptr;
      }
      bytes = info.st_size;
      // A file without write permission is read-only also for root, who could write it.
      readOnly = access(path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0;
    } else if (errno != ENOENT) {
      // A missing file is the one failure that leads on to creating it. Others, such as a folder
      // that may not be entered, are reported.
      problem = Reason(path, std::strerror(errno));
      return nullptr;
    } else if (!MakeFolders(path)) {
      problem = Reason(path, std::string("cannot make its folder (") + std::strerror(errno) + ")");
      return nullptr;
    }
  }

  sqlite3* db = nullptr;
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    problem = Reason(path, db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
    // SQLite usually hands back a connection even when opening fails, and it still has to be
    // closed.
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // Set before the first query, so that the checks below also wait for a lock held by another
  // program instead of failing at once.
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  auto fail = [&](const std::string& reason) -> std::unique_ptr<Catalog> {
    problem = Reason(path, reason);
    // sqlite3_close_v2 accepts a statement that is still open, as `check` is when the quick check
    // fails, and finishes closing once it is finalized.
    sqlite3_close_v2(db);
    return nullptr;
  };

  std::string error;
  // Opening reads nothing from the file yet, so a file that is not a database shows itself at this
  // first query.
  const auto version = Pragma(db, "PRAGMA user_version", error);
  if (!version) return fail("not a catalogue (" + error + ")");
  const auto application = Pragma(db, "PRAGMA application_id", error);
  const auto tables = Pragma(db, "SELECT count(*) FROM sqlite_master", error);
  if (!application || !tables) return fail("damaged (" + error + ")");
  // A new or empty database has application id 0 and no tables and is let through, to be set up
  // below. Id 0 with tables in it, or any other foreign id, belongs to another program.
  if (*application != sqlite_schema::kApplicationId && (*tables > 0 || *application != 0))
    return fail("not a catalogue (a database of another program)");
  if (*version > sqlite_schema::kVersion)
    return fail("made by a newer version of the program (schema " + std::to_string(*version) +
                ", this one reads up to " + std::to_string(sqlite_schema::kVersion) + ")");
  if (exists && bytes <= kQuickCheckBytes) {
    // The argument 1 stops the check at the first problem. A sound database answers with the
    // single row "ok"; any other text describes the damage.
    Statement check(db, "PRAGMA quick_check(1)");
    if (check.Step() != SQLITE_ROW) return fail("damaged (" + check.Error() + ")");
    if (check.Text(0) != "ok") return fail("damaged (" + check.Text(0) + ")");
  }
  // Bringing the schema forward means writing, so an older read-only file has to be refused.
  if (readOnly && *version < sqlite_schema::kVersion)
    return fail("read-only and of an older schema that needs to be brought up to date");

  if (!readOnly) {
    // A database in memory has no file and so cannot keep a write-ahead log.
    if (!memory && !Exec(db, "PRAGMA journal_mode = WAL", error))
      return fail("cannot use a write-ahead log (" + error + ")");
    if (!Exec(db, "PRAGMA synchronous = NORMAL", error)) return fail(error);
    if (!sqlite_schema::Migrate(db, error))
      return fail("cannot bring the schema up to date (" + error + ")");
  }
  // SQLite does not store this setting in the file, so it is made for each connection, read-only
  // ones included. It comes after Migrate, so the schema steps run before it is switched on here.
  if (!Exec(db, "PRAGMA foreign_keys = ON", error)) return fail(error);
  // From here on the SqliteCatalog owns the connection and closes it.
  return std::make_unique<SqliteCatalog>(db, path, readOnly);
}

}  // namespace vintrel::catalog
