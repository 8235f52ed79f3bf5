// The catalogue on a PostgreSQL server, through libpq, for a site whose libraries stand on several
// hosts. The same tables as the SQLite file, in a schema "vintrel" of their own, their version in
// the table vintrel.schema_version, brought forward one step at a time under an advisory lock.
//
// The server may go away at any time: no call waits on it for more than about a second. While it
// is unreachable every call answers at once, a new connection is tried at most every few seconds,
// and sightings are kept in memory (in their order, up to a bound) and written when it is back;
// the first failure is said once, in `error`, and the queued writes then answer true.

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "catalog/catalog.h"
#include "catalog/find_text.h"

namespace vintrel::catalog {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The limit for a whole connection attempt, handshake included: Open turns it into one deadline
// that all its waits share.
constexpr milliseconds kConnectTime{1000};
// The default limit for one statement, from sending it to reading its last result. When it runs
// out, the connection is closed, because an answer arriving later would be taken for that of the
// next statement.
constexpr milliseconds kStatementTime{2000};
// Used beyond the schema steps: COPY and the index writer's own statements run under it too, since
// deleting or loading the files of a large disk can take far longer than a plain query.
constexpr milliseconds kMigrationTime{30000};
// Counted from the start of an attempt in Reachable, and from the moment of the loss in Gone.
// Calls that come before it has passed fail at once with the last reason.
constexpr milliseconds kRetryEvery{2000};
// Bounds the memory a long outage can take. At the limit the new sighting is refused and the older
// ones stay, so what is written later has its gap at the end.
constexpr std::size_t kQueueLimit = 100000;
// SQLSTATE of a statement the server cancelled (query_canceled), as statement_timeout does.
constexpr const char* kQueryCanceled = "57014";

// Each step takes the schema one version forward; a released step never changes.
constexpr const char* kStep1 = R"sql(
CREATE TABLE vintrel.libraries (
  id BIGSERIAL PRIMARY KEY,
  identity TEXT NOT NULL UNIQUE,
  vendor TEXT NOT NULL,
  product TEXT NOT NULL,
  serial TEXT NOT NULL,
  address TEXT NOT NULL,
  host TEXT NOT NULL
);
CREATE TABLE vintrel.disks (
  id BIGSERIAL PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  uuid TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  label TEXT NOT NULL,
  file_system TEXT NOT NULL,
  size BIGINT NOT NULL,
  first_seen BIGINT NOT NULL,
  last_seen BIGINT NOT NULL,
  last_sighting BIGINT,
  indexed_at BIGINT,
  file_count BIGINT NOT NULL DEFAULT 0,
  index_truncated BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE TABLE vintrel.sightings (
  id BIGSERIAL PRIMARY KEY,
  library_id BIGINT NOT NULL REFERENCES vintrel.libraries (id),
  cell INTEGER,
  disk_id BIGINT REFERENCES vintrel.disks (id),
  seen_at BIGINT NOT NULL,
  how TEXT NOT NULL CHECK (how IN ('probe', 'load', 'return', 'export', 'import'))
);
ALTER TABLE vintrel.disks ADD FOREIGN KEY (last_sighting) REFERENCES vintrel.sightings (id);
CREATE INDEX sightings_by_disk ON vintrel.sightings (disk_id, seen_at);
CREATE TABLE vintrel.cells (
  library_id BIGINT NOT NULL REFERENCES vintrel.libraries (id),
  cell INTEGER NOT NULL,
  sighting_id BIGINT NOT NULL REFERENCES vintrel.sightings (id),
  PRIMARY KEY (library_id, cell)
);
CREATE INDEX disks_by_label ON vintrel.disks (label);
CREATE INDEX disks_by_uuid ON vintrel.disks (uuid);
-- Names are the file systems' own bytes; search_name is the name as text (bytes that are not
-- UTF-8 escaped), ASCII letters in lower case, for Find.
CREATE TABLE vintrel.files (
  id BIGSERIAL PRIMARY KEY,
  disk_id BIGINT NOT NULL REFERENCES vintrel.disks (id) ON DELETE CASCADE,
  parent BYTEA NOT NULL,
  name BYTEA NOT NULL,
  search_name TEXT NOT NULL,
  type INTEGER NOT NULL,
  mode BIGINT NOT NULL,
  size BIGINT NOT NULL,
  mtime_ns BIGINT NOT NULL,
  atime_ns BIGINT NOT NULL,
  ctime_ns BIGINT NOT NULL,
  uid BIGINT NOT NULL,
  gid BIGINT NOT NULL,
  links BIGINT NOT NULL,
  link_target BYTEA
);
CREATE UNIQUE INDEX files_by_path ON vintrel.files (disk_id, parent, name);
)sql";

// The step at index n takes a schema of version n to n + 1, so a new step goes at the end and the
// order is fixed. kVersion follows from the count: one step gives version 1, and a second would
// make it 2.
constexpr const char* kSteps[] = {kStep1};
constexpr int kVersion = static_cast<int>(std::size(kSteps));

// --- texts and bytes

std::string Hex(const std::string& bytes) {
  // Bytea's hex input form: the two bytes "AB" become \x4142. The loop takes the bytes as
  // unsigned, because a negative char shifted right would index before the table.
  static const char digits[] = "0123456789abcdef";
  std::string out = "\\x";
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The value of one hex digit in either case, or -1, by which Unhex knows where to stop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bytea column in text output ("\x4142").
std::string Unhex(const std::string& text) {
  // Text without the \x prefix comes back unchanged. Otherwise pairs are read up to the first one
  // that is not hex, and a single digit left at the end is ignored, so \x41424 gives "AB".
  std::string out;
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return text;
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The length of a valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  // Read as unsigned, so that the comparisons and shifts below see 0x80 to 0xFF and not negative
  // numbers.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // The lead byte's top bits give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
  // continuation byte (10xxxxxx) standing first matches none of them and gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // NUL is refused although it is valid UTF-8, because a PostgreSQL text value cannot hold it. A
  // sequence cut off by the end of the string is refused too, which keeps the reads below inside
  // it.
  if (n == 0 || c == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // C0 and C1 would encode characters below 0x80 in two bytes; the server rejects such overlong
  // forms.
  if (n == 2 && c < 0xC2) return 0;
  // Three bytes must stand for at least 0x800, and not for a surrogate: ED A0 80 would be 0xD800
  // and is refused.
  if (n == 3) {
    const unsigned cp = ((c & 15u) << 12) | ((byte(i + 1) & 63u) << 6) | (byte(i + 2) & 63u);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  // The last two bytes are left out of the value, since both bounds are multiples of 0x1000 and
  // the low 12 bits cannot change the outcome. F0 90 gives 0x10000 and passes; F4 90 gives
  // 0x110000 and is refused.
  if (n == 4) {
    const unsigned cp = ((c & 7u) << 18) | ((byte(i + 1) & 63u) << 12);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return n;
}

// Text the server takes: valid UTF-8 as it is, other bytes (and NUL) as \xNN.
std::string AsText(const std::string& bytes) {
  // Goes byte by byte where a sequence is invalid, so one bad byte does not spoil the valid text
  // after it. The result cannot be turned back for certain, as a name may hold the characters \xff
  // itself; file names are therefore also stored as bytea and read from there.
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8Length(bytes, i);
    if (n > 0) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // Four characters and the closing NUL are needed, which fits. The digits are in lower case,
      // so LowerAscii leaves an escape as it is.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[i]));
      out += escaped;
      ++i;
    }
  }
  return out;
}

// Changes A to Z alone, whatever the locale is. Bytes from 0x80 up stay untouched, so UTF-8
// sequences remain valid.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A field of COPY's text format.
void CopyField(std::string& line, const std::string& text) {
  // Tab separates COPY's fields and newline ends its rows, so both have to be escaped inside a
  // value, and the backslash that starts an escape as well. A bytea value \x4142 travels as
  // \\x4142 and is \x4142 again once COPY has read it.
  for (const char c : text) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
}

std::string HostName() {
  // Zeroed and passed one byte short, so the name is terminated even where gethostname cuts it. On
  // failure the host is empty, and Library's upsert fills an empty host in later.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// --- one connection, every wait bounded

using Param = std::optional<std::string>;  // nullopt: SQL NULL

// Owns one PGresult and frees it once. It can be moved but not copied, as two owners would clear
// the same result twice. The rows are held in the program's memory, so a Result stays readable
// after further statements or after the connection is closed.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : result_(result) {}
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    // The old result goes into `other` and is freed with it, which lets one Result be reused for
    // several statements in a row.
    std::swap(result_, other.result_);
    return *this;
  }
  // PQclear takes a null pointer, as left by a move or the default constructor.
  ~Result() { PQclear(result_); }

  // 0 without a result. The accessors below do not check their row, so callers test Rows first or
  // loop up to it.
  int Rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }
  bool Null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string Text(int row, int column) const {
    // Built with the length the server gave. For SQL NULL libpq hands back an empty string, so
    // callers who must tell the two apart ask Null first.
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }
  int64_t Int(int row, int column) const {
    // NULL reads as 0. Prepare relies on this: max(version) over an empty table is NULL and so
    // means schema version 0.
    return Null(row, column) ? 0 : std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
  }
  // PostgreSQL's text output of a boolean is "t" or "f".
  bool Bool(int row, int column) const { return Text(row, column) == "t"; }
  std::string Bytes(int row, int column) const { return Unhex(Text(row, column)); }

 private:
  PGresult* result_ = nullptr;
};

// One libpq connection used without blocking calls for sending and waiting, so that deadlines
// hold. A failure comes in two kinds: with `lost` set the connection is closed and must be opened
// again; without it the server refused the statement and the connection goes on, though an open
// transaction is then aborted until it is rolled back. It takes no lock itself; the owner sees to
// it that one thread uses it at a time.
class Connection {
 public:
  explicit Connection(std::string address) : address_(std::move(address)) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Up() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
  // The server as messages name it: the host, or the socket's folder.
  const std::string& Host() const { return host_; }

  // Connects within kConnectTime; `reason` says why not.
  bool Open(std::string& reason) {
    // Open is also the way to reconnect, so what is left of the former connection goes first.
    Close();
    // Returns at once; the connection is then made piece by piece through PQconnectPoll, which is
    // what allows a deadline of our own.
    conn_ = PQconnectStart(address_.c_str());
    if (conn_ == nullptr) {
      reason = "out of memory";
      return false;
    }
    if (const char* host = PQhost(conn_); host != nullptr && *host != '\0') host_ = host;
    const auto deadline = Clock::now() + kConnectTime;
    // libpq asks that the first wait be for writing, as if PQconnectPoll had just said so.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD) {
      if (state == PGRES_POLLING_OK) break;
      if (state == PGRES_POLLING_FAILED) break;
      // Each poll waits for the direction libpq named last; waiting for the other one could sleep
      // until the deadline with the server ready.
      const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      if (!Wait(events, deadline)) {
        reason = "no answer within " + std::to_string(kConnectTime.count() / 1000) + " s";
        Close();
        return false;
      }
      state = PQconnectPoll(conn_);
      // Asked again after each step, because an address may list several hosts and libpq moves on
      // to the next when one fails.
      if (const char* host = PQhost(conn_); host != nullptr && *host != '\0') host_ = host;
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      // Read before Close, since the message belongs to the connection object.
      reason = Reason();
      Close();
      return false;
    }
    // libpq prints notices to stderr by default, such as the one CREATE ... IF NOT EXISTS causes
    // when the thing is there; they are swallowed.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // From here on sending may leave data in libpq's buffer, which is why Run and Copy flush in a
    // loop with a deadline instead of trusting one call.
    PQsetnonblocking(conn_, 1);
    return true;
  }

  void Close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  // Runs one statement with its parameters; false with `error`, and `lost` when the connection
  // is gone (then closed).
  bool Run(const std::string& sql, const std::vector<Param>& params, Result& result,
           std::string& error, bool& lost, milliseconds time = kStatementTime) {
    lost = false;
    // Cleared per statement, so State never tells of an earlier failure. A caller that needs it
    // must read it before running anything else, a ROLLBACK included.
    state_.clear();
    if (!Up()) {
      lost = true;
      error = "not connected";
      return false;
    }
    std::vector<const char*> values;
    // The pointers lead into `params`, which outlives the sending. A null pointer is how libpq is
    // told SQL NULL; an empty string stays an empty string.
    for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
    // Without parameters, the simple protocol, which takes several statements at once.
    const int sent = values.empty()
                         ? PQsendQuery(conn_, sql.c_str())
                         : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0);
    // Failing to send at all is treated as a lost connection.
    if (sent == 0) return Lost(error, lost);
    const auto deadline = Clock::now() + time;
    int flushed;
    // PQflush answers 1 while data is still waiting in the buffer, 0 when all is sent and -1 on
    // failure.
    while ((flushed = PQflush(conn_)) == 1)
      if (!Wait(POLLOUT | POLLIN, deadline)) return TimedOut(error, lost);
    if (flushed < 0) return Lost(error, lost);
    return Collect(deadline, &result, error, lost);
  }

  // COPY ... FROM STDIN with the lines given, in the open transaction.
  bool Copy(const std::string& sql, const std::string& lines, std::string& error, bool& lost) {
    lost = false;
    if (!Up()) return Lost(error, lost);
    if (PQsendQuery(conn_, sql.c_str()) == 0) return Lost(error, lost);
    // One deadline covers the whole copy: the start, the data and the server's final answer.
    const auto deadline = Clock::now() + kMigrationTime;
    PGresult* start = nullptr;
    for (;;) {
      while (PQisBusy(conn_) != 0) {
        if (!Wait(POLLIN, deadline)) return TimedOut(error, lost);
        if (PQconsumeInput(conn_) == 0) return Lost(error, lost);
      }
      // The server must first answer that it is ready to take data. Another status is a refusal,
      // for example in an already aborted transaction; then the remaining results are drained so
      // that the connection can take the next statement.
      start = PQgetResult(conn_);
      if (start == nullptr || PQresultStatus(start) == PGRES_COPY_IN) break;
      error = Trimmed(PQresultErrorMessage(start));
      PQclear(start);
      Drain();
      return false;
    }
    // `start` may be null here, which PQclear accepts.
    PQclear(start);
    int rc;
    // In non-blocking mode 0 means the buffer is full: nothing was taken, and the same data is
    // offered again once the socket can be written.
    while ((rc = PQputCopyData(conn_, lines.data(), static_cast<int>(lines.size()))) == 0)
      if (!Wait(POLLOUT, deadline)) return TimedOut(error, lost);
    if (rc < 0) return Lost(error, lost);
    // Tells the server that the data is complete. Errors in the rows show up after this, as the
    // result that Collect reads.
    while ((rc = PQputCopyEnd(conn_, nullptr)) == 0)
      if (!Wait(POLLOUT, deadline)) return TimedOut(error, lost);
    if (rc < 0) return Lost(error, lost);
    while ((rc = PQflush(conn_)) == 1)
      if (!Wait(POLLOUT | POLLIN, deadline)) return TimedOut(error, lost);
    return Collect(deadline, nullptr, error, lost);
  }

  // Reads every result of the statement sent until `deadline`: the first failure's text in
  // `error`, the last good result into `result` when one is wanted.
  bool Collect(Clock::time_point deadline, Result* result, std::string& error, bool& lost) {
    bool ok = true;
    for (;;) {
      while (PQisBusy(conn_) != 0) {
        if (!Wait(POLLIN, deadline)) return TimedOut(error, lost);
        if (PQconsumeInput(conn_) == 0) return Lost(error, lost);
      }
      // Read until null even after a failure: libpq accepts no new statement before the results of
      // the last one are used up.
      PGresult* next = PQgetResult(conn_);
      if (next == nullptr) break;
      const ExecStatusType status = PQresultStatus(next);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Later results of the same text are only consequences, so the first failure's message and
        // SQLSTATE are kept.
        if (ok) {
          error = Trimmed(PQresultErrorMessage(next));
          const char* state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
          state_ = state != nullptr ? state : "";
        }
        ok = false;
        PQclear(next);
      } else if (ok && result != nullptr) {
        *result = Result(next);
      } else {
        // Not handed to a Result, so it must be freed here.
        PQclear(next);
      }
    }
    // A connection that broke while reading may show as a failed result first; checked last, it is
    // reported as lost and not as a statement the server refused.
    if (PQstatus(conn_) != CONNECTION_OK) return Lost(error, lost);
    return ok;
  }

  // The SQLSTATE of the last statement's failure; empty when it did not fail on the server.
  const std::string& State() const { return state_; }

  std::string Reason() const {
    return conn_ != nullptr ? Trimmed(PQerrorMessage(conn_)) : std::string("not connected");
  }

 private:
  // Closing full stops and spaces go as well, because the sentences built around a reason, as in
  // Unreachable, add their own full stop.
  static std::string Trimmed(const char* text) {
    std::string out = text != nullptr ? text : "";
    // libpq's messages run over lines ("... failed: ...\n\tIs the server running ...?\n"): the
    // first says what happened.
    const std::size_t end = out.find('\n');
    if (end != std::string::npos) out.resize(end);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
  }

  bool Wait(short events, Clock::time_point deadline) {
    // Cut to whole milliseconds, so less than one left counts as expired. The deadline is fixed
    // while the time left shrinks, so many short waits cannot add up to more than the limit.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{PQsocket(conn_), events, 0};
    if (fd.fd < 0) return true;  // libpq has no socket yet: let it go on
    return poll(&fd, 1, static_cast<int>(left)) > 0;
  }

  // Reads off and frees what is left of a failed statement.
  void Drain() {
    while (PGresult* next = PQgetResult(conn_)) PQclear(next);
  }

  // Takes the reason before Close, which discards it along with the connection. Returns false so
  // that callers can return it directly.
  bool Lost(std::string& error, bool& lost) {
    error = Reason();
    lost = true;
    Close();
    return false;
  }

  // The connection is given up although the server may still be working: its late answer would
  // otherwise be read as the result of the next statement.
  bool TimedOut(std::string& error, bool& lost) {
    error = "no answer within the time allowed";
    lost = true;
    Close();
    return false;
  }

  std::string address_;
  // Kept after Close, so messages can name the server while there is no connection. The default
  // stands until libpq names a host.
  std::string host_ = "localhost";
  PGconn* conn_ = nullptr;
  std::string state_;
};

// --- the catalogue

constexpr const char* kDiskColumns =
    "d.key, d.uuid, d.fingerprint, d.label, d.file_system, d.size, d.first_seen, d.last_seen, "
    "d.indexed_at IS NOT NULL, d.file_count, d.index_truncated, "
    "s.library_id, l.identity, s.cell, s.seen_at, s.how, l.host";
// Left joins, so that a disk without a sighting still gives a row, with NULL in the columns of
// place.
constexpr const char* kDiskJoins =
    " FROM vintrel.disks d LEFT JOIN vintrel.sightings s ON s.id = d.last_sighting"
    " LEFT JOIN vintrel.libraries l ON l.id = s.library_id";
// The number of columns in kDiskColumns. A query that selects more after them finds its own from
// this index on, as FindWithin does with f.parent at 17 and f.name at 18; adding a column means
// changing this number and ReadDisk together.
constexpr int kDiskColumnCount = 17;
constexpr const char* kEntryColumns =
    "parent, name, type, mode, size, mtime_ns, atime_ns, ctime_ns, uid, gid, links, link_target";

// Reads the columns by position, in the order of kDiskColumns. `first` is where they begin: Cells
// selects the cell number ahead of them and passes 1, so the key is column 1 there.
Disk ReadDisk(const Result& row, int r, int first = 0) {
  Disk disk;
  disk.facts.key = row.Text(r, first + 0);
  disk.facts.uuid = row.Text(r, first + 1);
  disk.facts.fingerprint = row.Text(r, first + 2);
  disk.facts.label = row.Text(r, first + 3);
  disk.facts.fileSystem = row.Text(r, first + 4);
  disk.facts.size = static_cast<uint64_t>(row.Int(r, first + 5));
  disk.firstSeen = row.Int(r, first + 6);
  disk.lastSeen = row.Int(r, first + 7);
  disk.indexed = row.Bool(r, first + 8);
  disk.fileCount = row.Int(r, first + 9);
  disk.indexTruncated = row.Bool(r, first + 10);
  // library_id is NULL when the disk has no last sighting; `last` then stays unset.
  if (!row.Null(r, first + 11)) {
    Place place;
    place.library = row.Int(r, first + 11);
    place.libraryIdentity = row.Text(r, first + 12);
    // A sighting outside a cell is stored as NULL and is -1 in the program; AddSighting makes the
    // opposite change.
    place.cell = row.Null(r, first + 13) ? -1 : static_cast<int>(row.Int(r, first + 13));
    place.when = row.Int(r, first + 14);
    place.how = HowFromName(row.Text(r, first + 15)).value_or(How::kProbe);
    place.libraryHost = row.Text(r, first + 16);
    disk.last = place;
  }
  return disk;
}

// Reads by position too, in the order of kEntryColumns.
FileEntry ReadEntry(const Result& row, int r) {
  FileEntry entry;
  entry.path = JoinPath(row.Bytes(r, 0), row.Bytes(r, 1));
  const int64_t type = row.Int(r, 2);
  // A number outside the known range becomes kOther, so a cast never yields a value the enum does
  // not have.
  entry.type = type >= 0 && type <= 3 ? static_cast<EntryType>(type) : EntryType::kOther;
  entry.mode = static_cast<uint32_t>(row.Int(r, 3));
  entry.size = static_cast<uint64_t>(row.Int(r, 4));
  entry.mtimeNs = row.Int(r, 5);
  entry.atimeNs = row.Int(r, 6);
  entry.ctimeNs = row.Int(r, 7);
  entry.uid = static_cast<uint32_t>(row.Int(r, 8));
  entry.gid = static_cast<uint32_t>(row.Int(r, 9));
  entry.links = static_cast<uint32_t>(row.Int(r, 10));
  // NULL for entries that are not symbolic links, whose linkTarget stays empty.
  if (!row.Null(r, 11)) entry.linkTarget = row.Bytes(r, 11);
  return entry;
}

std::string N(int64_t value) {
  return std::to_string(value);
}

class PostgresCatalog;

// The files of one disk go in over a connection of their own, in one transaction, so that the
// catalogue's other calls meanwhile are not part of it.
class PostgresIndexWriter : public FileIndexWriter {
 public:
  PostgresIndexWriter(std::unique_ptr<Connection> connection, int64_t disk)
      : connection_(std::move(connection)), disk_(disk) {}
  ~PostgresIndexWriter() override {
    // A writer dropped without Commit undoes its DELETE and its rows, so the disk keeps the index
    // it had before. After a lost connection there is nothing to send; the server drops the open
    // transaction by itself.
    if (!committed_ && connection_->Up()) {
      Result ignored;
      std::string error;
      bool lost;
      connection_->Run("ROLLBACK", {}, ignored, error, lost);
    }
  }

  // The old rows are deleted in the same transaction that brings the new ones: other connections
  // go on seeing the former index until COMMIT, and the unique index on path does not clash with
  // it.
  bool Start(std::string& error) {
    return Run("BEGIN", error) &&
           Run("DELETE FROM vintrel.files WHERE disk_id = " + N(disk_), error);
  }

  bool Add(const FileEntry& entry, std::string& error) override {
    // Builds one COPY row, whose fields must stand in the order of the column list in Flush.
    // Numbers need no escaping; names go through Hex and then CopyField, which doubles the
    // backslash of \x.
    const auto [parent, name] = SplitPath(entry.path);
    std::string& line = pending_;
    line += N(disk_) + '\t';
    CopyField(line, Hex(parent));
    line += '\t';
    CopyField(line, Hex(name));
    line += '\t';
    // The name as Find compares it: text with invalid bytes escaped, then in lower case.
    // FindWithin brings the searched text into the same form.
    CopyField(line, LowerAscii(AsText(name)));
    line += '\t' + N(static_cast<int64_t>(entry.type)) + '\t' + N(entry.mode) + '\t' +
            N(static_cast<int64_t>(entry.size)) + '\t' + N(entry.mtimeNs) + '\t' +
            N(entry.atimeNs) + '\t' + N(entry.ctimeNs) + '\t' + N(entry.uid) + '\t' + N(entry.gid) +
            '\t' + N(entry.links) + '\t';
    if (entry.type == EntryType::kSymlink)
      CopyField(line, Hex(entry.linkTarget));
    else
      line += "\\N";
    line += '\n';
    // Rows gather up to 4 MiB (4,194,304 bytes) and then go out in one COPY, which saves a round
    // trip per file. An error may thus belong to rows added much earlier, and rows below the limit
    // wait for Commit.
    return pending_.size() < (4u << 20) || Flush(error);
  }

  bool Commit(bool truncated, std::string& error) override {
    // A second call answers true without touching the server.
    if (committed_) return true;
    if (!Flush(error)) return false;
    // Run inside the transaction, so the count covers exactly the rows written here and appears
    // together with them. The time is the server's clock, not the host's.
    const std::string sql =
        "UPDATE vintrel.disks SET indexed_at = extract(epoch from now())::bigint,"
        " index_truncated = " +
        std::string(truncated ? "TRUE" : "FALSE") +
        ", file_count = (SELECT count(*) FROM vintrel.files WHERE disk_id = " + N(disk_) +
        ") WHERE id = " + N(disk_);
    if (!Run(sql, error) || !Run("COMMIT", error)) return false;
    // Set only after COMMIT succeeded; until then the destructor rolls back.
    committed_ = true;
    return true;
  }

 private:
  bool Flush(std::string& error) {
    if (pending_.empty()) return true;
    bool lost;
    const bool ok = connection_->Copy(
        "COPY vintrel.files (disk_id, parent, name, search_name, type, mode, size, mtime_ns, "
        "atime_ns, ctime_ns, uid, gid, links, link_target) FROM STDIN",
        pending_, error, lost);
    // Cleared on failure too. The failed COPY has aborted the transaction, so the lines could not
    // be sent again, and a later Commit fails at its UPDATE instead of storing an index with a
    // gap.
    pending_.clear();
    if (!ok && lost)
      error = "The catalogue server " + connection_->Host() + " is not reachable: " + error + ".";
    return ok;
  }

  bool Run(const std::string& sql, std::string& error) {
    Result ignored;
    bool lost;
    if (connection_->Run(sql, {}, ignored, error, lost, kMigrationTime)) return true;
    if (lost)
      error = "The catalogue server " + connection_->Host() + " is not reachable: " + error + ".";
    return false;
  }

  std::unique_ptr<Connection> connection_;
  int64_t disk_;
  // COPY rows not sent yet.
  std::string pending_;
  bool committed_ = false;
};

// Public calls take mutex_, make sure of the connection (Reachable), write what is queued
// (Flushed) and then do their own work, mostly through Query, which does both checks itself. The
// private helpers expect the mutex to be held already. Sightings are queued when the server is
// away; reads and the other writes just fail.
class PostgresCatalog : public Catalog {
 public:
  explicit PostgresCatalog(std::string address)
      : address_(std::move(address)), connection_(address_), host_(HostName()) {}

  // Connects and brings the schema forward; `problem` says why not.
  bool Start(std::string& problem) {
    std::string reason;
    // The server has to answer at the start: nothing is queued until the catalogue was opened
    // once, since the schema must be known to fit before anything is written.
    if (!connection_.Open(reason)) {
      problem = Unreachable(reason);
      return false;
    }
    return Prepare(problem);
  }

  std::string Location() const override { return address_; }
  bool ReadOnly() const override { return false; }

  std::optional<int64_t> Library(const LibraryKey& key, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Not queued when the server is away, because the caller needs the id the server gives. The
    // queue is written before the transaction begins, as its writes open transactions of their
    // own.
    if (!Reachable(error) || !Flushed(error)) return std::nullopt;
    const std::string identity = key.Identity();
    std::optional<int64_t> id;
    bool lost = false;
    const bool ok = Transaction(
        [&](std::string& error, bool& lost) {
          Result result;
          // Until its serial number was read the library was known by its address: that row is
          // its own (its vendor and product are in the name) and takes the number, history and
          // all. Locked first, so that of two programs the second finds it renamed or merged.
          if (!key.serial.empty()) {
            if (!Run("SELECT id FROM vintrel.libraries WHERE identity = $1 AND serial = ''"
                     " FOR UPDATE",
                     {AsText(key.AddressIdentity())}, result, error, lost))
              return false;
            // `identity` is unique, so there is one row or none.
            const std::optional<int64_t> former =
                result.Rows() == 1 ? std::optional(result.Int(0, 0)) : std::nullopt;
            // Renames the address row unless the number already has a row, which UNIQUE would
            // refuse. Say the address row is 3: without a row for the number, 3 is renamed, the
            // next SELECT finds no other, and no merge follows. If the number has row 8, the
            // UPDATE changes nothing, the SELECT finds 8, and 3 is merged into it.
            if (former &&
                !Run("UPDATE vintrel.libraries SET identity = $1, serial = $2,"
                     " address = $3 WHERE id = $4 AND NOT EXISTS"
                     " (SELECT 1 FROM vintrel.libraries WHERE identity = $1)",
                     {AsText(identity), AsText(key.serial), AsText(key.address), N(*former)},
                     result, error, lost))
              return false;
            // Beside the number's own row (the library was reached at two addresses then), the
            // address row's history joins the number's.
            if (former && !Run("SELECT id FROM vintrel.libraries WHERE identity = $1 AND id <> $2",
                               {AsText(identity), N(*former)}, result, error, lost))
              return false;
            if (former && result.Rows() == 1 &&
                !MergeLibrary(*former, result.Int(0, 0), error, lost))
              return false;
          }
          // Known by its number, the address says where it was reached last.
          if (!Run("INSERT INTO vintrel.libraries (identity, vendor, product, serial, address,"
                   " host) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (identity) DO UPDATE SET"
                   " host = CASE WHEN vintrel.libraries.host = '' THEN excluded.host ELSE"
                   " vintrel.libraries.host END, address = CASE WHEN excluded.serial <> '' THEN"
                   " excluded.address ELSE vintrel.libraries.address END RETURNING id",
                   {AsText(identity), AsText(key.vendor), AsText(key.product), AsText(key.serial),
                    AsText(key.address), AsText(host_)},
                   result, error, lost) ||
              result.Rows() != 1)
            return false;
          // ON CONFLICT DO UPDATE returns the row's id both when it was inserted and when it was
          // there, so one row is certain after success.
          id = result.Int(0, 0);
          return true;
        },
        error, lost);
    if (!ok && lost) Gone(error);
    // `id` is set before COMMIT, so it counts only if the whole transaction went through.
    return ok ? id : std::nullopt;
  }

  // Moves the sightings and cells of library `from` to library `into` and drops `from`. A cell
  // both know keeps the later of their sightings.
  bool MergeLibrary(int64_t from, int64_t into, std::string& error, bool& lost) {
    // Runs inside Library's transaction. The order keeps the key (library_id, cell) unique when
    // cells move. Say cell 7 was seen at 100 in `from` and at 200 in `into`: the first step drops
    // the row of `from`. With 300 against 200 it stays, the second step drops that of `into`, and
    // the third moves it over.
    constexpr const char* kSteps[] = {
        "DELETE FROM vintrel.cells c WHERE c.library_id = $1 AND EXISTS (SELECT 1 FROM"
        " vintrel.cells b JOIN vintrel.sightings sb ON sb.id = b.sighting_id JOIN"
        " vintrel.sightings sc ON sc.id = c.sighting_id WHERE b.library_id = $2 AND"
        " b.cell = c.cell AND sb.seen_at >= sc.seen_at)",
        "DELETE FROM vintrel.cells WHERE library_id = $2 AND cell IN"
        " (SELECT cell FROM vintrel.cells WHERE library_id = $1)",
        "UPDATE vintrel.cells SET library_id = $2 WHERE library_id = $1",
        "UPDATE vintrel.sightings SET library_id = $2 WHERE library_id = $1",
    };
    Result ignored;
    for (const char* sql : kSteps)
      if (!Run(sql, {N(from), N(into)}, ignored, error, lost)) return false;
    // Last, because cells and sightings refer to the library until they are moved. It runs apart
    // from the list, since it takes one parameter and the server refuses a surplus one.
    return Run("DELETE FROM vintrel.libraries WHERE id = $1", {N(from)}, ignored, error, lost);
  }

  bool RecordDisk(int64_t library, int cell, const DiskFacts& facts, How how, Time when,
                  Before& before, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Emptied first, so a call that cannot reach the server leaves no answer from an earlier one.
    before = {};
    if (!Reachable(error)) return Queue({library, cell, facts, true, how, when}, error);
    // If the queue could not be written out, this sighting joins its end, which keeps the order in
    // which things were seen.
    if (!Flushed(error)) return Queue({library, cell, facts, true, how, when}, error);
    bool lost = false;
    if (WriteDisk(library, cell, facts, how, when, &before, error, lost)) return true;
    // Only a lost connection is worth a later try. A statement the server refused would be refused
    // again, so that failure goes to the caller.
    return lost ? Queue({library, cell, facts, true, how, when}, Gone(error)) : false;
  }

  bool RecordCell(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                  std::string& error) override {
    std::lock_guard lock(mutex_);
    // Only the key is needed later: with `probed` false, Flushed hands the queued entry to
    // WriteCell.
    DiskFacts facts;
    facts.key = diskKey;
    if (!Reachable(error) || !Flushed(error))
      return Queue({library, cell, facts, false, how, when}, error);
    bool lost = false;
    if (WriteCell(library, cell, diskKey, how, when, error, lost)) return true;
    return lost ? Queue({library, cell, facts, false, how, when}, Gone(error)) : false;
  }

  std::optional<std::vector<CellDisk>> Cells(int64_t library, std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    // A cell is listed with its disk only while the cell's sighting is still the disk's last one.
    // A disk seen in cell 5 and later in cell 9 has the second as last_sighting, so the old row of
    // cell 5 no longer joins. A cell whose last sighting is an export is left out as well.
    const std::string sql =
        std::string("SELECT c.cell, ") + kDiskColumns +
        " FROM vintrel.cells c JOIN vintrel.sightings cs ON cs.id = c.sighting_id"
        " JOIN vintrel.disks d ON d.id = cs.disk_id AND d.last_sighting = cs.id"
        " LEFT JOIN vintrel.sightings s ON s.id = d.last_sighting"
        " LEFT JOIN vintrel.libraries l ON l.id = s.library_id"
        " WHERE c.library_id = $1 AND cs.how <> 'export' ORDER BY c.cell";
    if (!Query(sql, {N(library)}, result, error)) return std::nullopt;
    std::vector<CellDisk> cells;
    for (int r = 0; r < result.Rows(); ++r)
      cells.push_back({static_cast<int>(result.Int(r, 0)), ReadDisk(result, r, 1)});
    return cells;
  }

  std::optional<Disk> FindDisk(const std::string& diskKey, std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    // An unknown disk and a failed query both give nullopt.
    if (!Query(std::string("SELECT ") + kDiskColumns + kDiskJoins + " WHERE d.key = $1",
               {AsText(diskKey)}, result, error) ||
        result.Rows() == 0)
      return std::nullopt;
    return ReadDisk(result, 0);
  }

  std::optional<Found> FindWithin(const std::string& text, int limit,
                                  std::chrono::milliseconds nameSearch,
                                  std::string& error) override {
    std::lock_guard lock(mutex_);
    Found found;
    std::vector<Hit>& hits = found.hits;
    // Nothing to look for is an empty answer; nullopt is kept for failures.
    if (text.empty() || limit <= 0) return found;
    Result disks;
    // Disks come first: the text may stand anywhere in the label but must begin the uuid, in
    // either case of letters.
    const std::string escaped = LikeEscaped(AsText(text));
    if (!Query(std::string("SELECT ") + kDiskColumns + kDiskJoins +
                   " WHERE d.label ILIKE $1 OR d.uuid ILIKE $2 ORDER BY d.label, d.key LIMIT $3",
               {"%" + escaped + "%", escaped + "%", N(limit)}, disks, error))
      return std::nullopt;
    for (int r = 0; r < disks.Rows(); ++r) hits.push_back({ReadDisk(disks, r), {}});
    // Files fill what the disks left of the limit: with a limit of 50 and 3 disks found, at most
    // 47 files are asked for.
    const int left = limit - static_cast<int>(hits.size());
    if (left <= 0) return found;
    // The matches are taken as the name index finds them, then put in the order they were
    // indexed: an ORDER BY before the LIMIT would walk the whole table.
    const std::string byName =
        std::string("SELECT ") + kDiskColumns +
        ", f.parent, f.name FROM (SELECT id, disk_id, parent, name FROM vintrel.files"
        " WHERE search_name LIKE $1 AND name <> ''::bytea LIMIT $2) f"
        " JOIN vintrel.disks d ON d.id = f.disk_id"
        " LEFT JOIN vintrel.sightings s ON s.id = d.last_sighting"
        " LEFT JOIN vintrel.libraries l ON l.id = s.library_id ORDER BY f.id";
    // Lowering before escaping gives the same text as the writer's opposite order, since lowering
    // touches only A to Z and the escapes are already in lower case.
    const std::vector<Param> params = {NamePattern(AsText(LowerAscii(text))), N(left)};
    Result files;
    // Only a search that reads every name is bounded: an indexed one always answers in full.
    if (nameSearch.count() <= 0 || NameIndexAnswers(text)) {
      if (!Query(byName, params, files, error)) return std::nullopt;
    } else {
      // The server cancels the statement itself when its time is up; the connection stays.
      if (!Reachable(error) || !Flushed(error)) return std::nullopt;
      bool lost = false;
      bool canceled = false;
      const bool ran = Transaction(
          [&](std::string& failure, bool& gone) {
            // SET LOCAL ends with the transaction, so later statements are not bound by it. SET
            // takes no parameters, hence the number in the text. The server's limit must run out
            // before kStatementTime does, because Run then gives up and closes the connection.
            Result ignored;
            if (!Run("SET LOCAL statement_timeout = " + std::to_string(nameSearch.count()), {},
                     ignored, failure, gone))
              return false;
            if (Run(byName, params, files, failure, gone)) return true;
            // Read here, inside the body, because the ROLLBACK that Transaction sends next clears
            // the state.
            canceled = !gone && connection_.State() == kQueryCanceled;
            return false;
          },
          error, lost);
      // Time running out is no error: the disks already found are returned, marked as cut short,
      // and the cancel message is dropped.
      if (!ran && canceled) {
        error.clear();
        found.cutShort = true;
        return found;
      }
      if (!ran) {
        if (lost) Gone(error);
        return std::nullopt;
      }
    }
    for (int r = 0; r < files.Rows(); ++r)
      hits.push_back({ReadDisk(files, r), JoinPath(files.Bytes(r, kDiskColumnCount),
                                                   files.Bytes(r, kDiskColumnCount + 1))});
    return found;
  }

  std::unique_ptr<FileIndexWriter> IndexFiles(const std::string& diskKey,
                                              std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    if (!Query("SELECT id FROM vintrel.disks WHERE key = $1", {AsText(diskKey)}, result, error))
      return nullptr;
    if (result.Rows() == 0) {
      error = "the disk " + diskKey + " is not in the catalogue";
      return nullptr;
    }
    // The writer lives on after this call returns and its mutex is released, so it must not share
    // connection_: another call's BEGIN or COMMIT would land in the middle of its transaction.
    auto connection = std::make_unique<Connection>(address_);
    std::string reason;
    if (!connection->Open(reason) || !UseSchema(*connection, reason)) {
      error = Unreachable(reason);
      return nullptr;
    }
    auto writer = std::make_unique<PostgresIndexWriter>(std::move(connection), result.Int(0, 0));
    // On failure the writer is destroyed here, which rolls back what had begun.
    if (!writer->Start(error)) return nullptr;
    return writer;
  }

  std::optional<FileEntry> Lookup(const std::string& diskKey, const std::string& path,
                                  std::string& error) override {
    std::lock_guard lock(mutex_);
    const auto [parent, name] = SplitPath(path);
    Result result;
    // Parent and name are compared as bytes, through the unique index on disk, parent and name, so
    // a name that is not valid UTF-8 is found as well. No such row gives nullopt, as a failure
    // does.
    if (!Query(
            std::string("SELECT ") + kEntryColumns +
                " FROM vintrel.files WHERE disk_id = (SELECT id FROM vintrel.disks WHERE key = $1)"
                " AND parent = $2::bytea AND name = $3::bytea",
            {AsText(diskKey), Hex(parent), Hex(name)}, result, error) ||
        result.Rows() == 0)
      return std::nullopt;
    return ReadEntry(result, 0);
  }

  bool ListFolder(const std::string& diskKey, const std::string& path,
                  std::vector<FileEntry>& entries, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Emptied even if the query then fails. An empty path means the root; a folder or disk that is
    // not known gives an empty list and true. The entry with an empty name is left out, and the
    // order is by bytes.
    entries.clear();
    Result result;
    if (!Query(
            std::string("SELECT ") + kEntryColumns +
                " FROM vintrel.files WHERE disk_id = (SELECT id FROM vintrel.disks WHERE key = $1)"
                " AND parent = $2::bytea AND name <> ''::bytea ORDER BY name",
            {AsText(diskKey), Hex(path.empty() ? "/" : path)}, result, error))
      return false;
    for (int r = 0; r < result.Rows(); ++r) entries.push_back(ReadEntry(result, r));
    return true;
  }

  std::optional<std::vector<LibraryKey>> Libraries(std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    if (!Query("SELECT vendor, product, serial, address FROM vintrel.libraries ORDER BY id", {},
               result, error))
      return std::nullopt;
    std::vector<LibraryKey> libraries;
    for (int r = 0; r < result.Rows(); ++r)
      libraries.push_back(
          {result.Text(r, 0), result.Text(r, 1), result.Text(r, 2), result.Text(r, 3)});
    return libraries;
  }

  std::optional<std::vector<Disk>> Disks(std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    if (!Query(std::string("SELECT ") + kDiskColumns + kDiskJoins + " ORDER BY d.id", {}, result,
               error))
      return std::nullopt;
    std::vector<Disk> disks;
    for (int r = 0; r < result.Rows(); ++r) disks.push_back(ReadDisk(result, r));
    return disks;
  }

  std::optional<std::vector<Sighting>> Sightings(std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    // Libraries are joined strictly, as a sighting always has one, but disks loosely: an empty
    // cell or an unknown disk is a sighting with an empty diskKey.
    if (!Query("SELECT l.identity, s.cell, d.key, s.seen_at, s.how FROM vintrel.sightings s"
               " JOIN vintrel.libraries l ON l.id = s.library_id"
               " LEFT JOIN vintrel.disks d ON d.id = s.disk_id ORDER BY s.seen_at, s.id",
               {}, result, error))
      return std::nullopt;
    std::vector<Sighting> sightings;
    for (int r = 0; r < result.Rows(); ++r) {
      Sighting sighting;
      sighting.libraryIdentity = result.Text(r, 0);
      sighting.cell = result.Null(r, 1) ? -1 : static_cast<int>(result.Int(r, 1));
      sighting.diskKey = result.Text(r, 2);
      sighting.when = result.Int(r, 3);
      sighting.how = HowFromName(result.Text(r, 4)).value_or(How::kProbe);
      sightings.push_back(std::move(sighting));
    }
    return sightings;
  }

  bool ForEachFile(const std::string& diskKey, const std::function<bool(const FileEntry&)>& each,
                   std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    if (!Query(
            std::string("SELECT ") + kEntryColumns +
                " FROM vintrel.files WHERE disk_id = (SELECT id FROM vintrel.disks WHERE key = $1)"
                " ORDER BY parent, name",
            {AsText(diskKey)}, result, error))
      return false;
    // The whole result is in memory by now, so `each` may call the catalogue from the same thread:
    // the mutex is recursive, and the rows do not depend on the connection. Stopping early by
    // returning false still counts as success.
    for (int r = 0; r < result.Rows(); ++r)
      if (!each(ReadEntry(result, r))) break;
    return true;
  }

  bool MergeDisk(const Disk& disk, std::string& error) override {
    std::lock_guard lock(mutex_);
    Result ignored;
    const DiskFacts& f = disk.facts;
    // For a disk already there only first_seen moves, and only back in time. A new one gets its
    // first time as last_seen too; merging its sightings afterwards moves that forward through
    // AddSighting.
    return Query(
        "INSERT INTO vintrel.disks (key, uuid, fingerprint, label, file_system, size,"
        " first_seen, last_seen) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)"
        " ON CONFLICT (key) DO UPDATE SET first_seen ="
        " LEAST(vintrel.disks.first_seen, excluded.first_seen)",
        {AsText(f.key), AsText(f.uuid), AsText(f.fingerprint), AsText(f.label),
         AsText(f.fileSystem), N(static_cast<int64_t>(f.size)), N(disk.firstSeen)},
        ignored, error);
  }

  bool MergeSighting(const Sighting& sighting, std::string& error) override {
    std::lock_guard lock(mutex_);
    Result result;
    if (!Query("SELECT id FROM vintrel.libraries WHERE identity = $1",
               {AsText(sighting.libraryIdentity)}, result, error))
      return false;
    if (result.Rows() == 0) {
      error = "the library " + sighting.libraryIdentity + " is not in the catalogue";
      return false;
    }
    const int64_t library = result.Int(0, 0);
    Result same;
    // IS NOT DISTINCT FROM treats two NULLs as equal, which = would not. A sighting without a cell
    // or without a disk is thus recognised when it is merged again.
    const Param cell = sighting.cell >= 0 ? Param(N(sighting.cell)) : std::nullopt;
    if (!Query(
            "SELECT 1 FROM vintrel.sightings WHERE library_id = $1 AND cell IS NOT DISTINCT"
            " FROM $2::integer AND disk_id IS NOT DISTINCT FROM (SELECT id FROM vintrel.disks"
            " WHERE key = $3) AND seen_at = $4 AND how = $5",
            {N(library), cell, AsText(sighting.diskKey), N(sighting.when), HowName(sighting.how)},
            same, error))
      return false;
    // Already there, so merging the same history twice adds nothing.
    if (same.Rows() > 0) return true;
    bool lost = false;
    return WriteCell(library, sighting.cell, sighting.diskKey, sighting.how, sighting.when, error,
                     lost);
  }

 private:
  // One sighting waiting for the server. It holds copies, since the caller's arguments are gone by
  // the time it is written.
  struct Pending {
    int64_t library;
    int cell;
    DiskFacts facts;
    bool probed;  // RecordDisk, else RecordCell
    How how;
    Time when;
  };

  std::string Unreachable(const std::string& reason) const {
    return "The catalogue server " + connection_.Host() + " is not reachable: " + reason + ".";
  }

  static bool UseSchema(Connection& connection, std::string& error) {
    // The search path belongs to the session, so it is set again on each new connection, the index
    // writer's included.
    Result ignored;
    bool lost;
    return connection.Run("SET search_path TO vintrel, public", {}, ignored, error, lost);
  }

  // The schema brought forward under an advisory lock, so that programs starting together do
  // not both create it.
  bool Prepare(std::string& problem) {
    Result result;
    std::string error;
    bool lost;
    auto run = [&](const std::string& sql) {
      return connection_.Run(sql, {}, result, error, lost, kMigrationTime);
    };
    // The lock is held until the transaction ends, however it ends. Programs starting together
    // pass one by one, and the later one reads the version the first has committed. This works
    // only while they all use the same number.
    bool ok = run("BEGIN") && run("SELECT pg_advisory_xact_lock(1447383107)") &&
              run("CREATE SCHEMA IF NOT EXISTS vintrel") &&
              run("CREATE TABLE IF NOT EXISTS vintrel.schema_version (version INTEGER NOT NULL)") &&
              run("SELECT max(version) FROM vintrel.schema_version");
    int version = ok ? static_cast<int>(result.Int(0, 0)) : 0;
    // A newer schema may have columns or rules this program does not know, so it is left alone.
    if (ok && version > kVersion) {
      run("ROLLBACK");
      problem = address_ + ": made by a newer version of the program (schema " +
                std::to_string(version) + ", this one reads up to " + std::to_string(kVersion) +
                ")";
      return false;
    }
    // From the version found: a fresh schema starts at 0 and runs the first step, while one at
    // kVersion runs none. The version table is emptied and filled anew, so it holds a single row.
    // All steps share one transaction, so a failure leaves the schema as it was.
    for (int step = version; ok && step < kVersion; ++step) {
      ok = run(kSteps[step]) && run("DELETE FROM vintrel.schema_version") &&
           run("INSERT INTO vintrel.schema_version VALUES (" + std::to_string(step + 1) + ")");
      // Find's index over names needs pg_trgm; without it Find scans.
      if (ok && step == 0) {
        // PostgreSQL aborts a whole transaction when one statement fails. With the savepoint, a
        // server that lacks the extension or denies the right to create it loses only the index,
        // and the tables stay.
        ok = run("SAVEPOINT trigram");
        if (ok && !(run("CREATE EXTENSION IF NOT EXISTS pg_trgm") &&
                    run("CREATE INDEX files_by_name ON vintrel.files USING gin (search_name "
                        "gin_trgm_ops)")))
          ok = !lost && run("ROLLBACK TO SAVEPOINT trigram");
      }
    }
    ok = ok && run("COMMIT") && UseSchema(connection_, error);
    if (ok) return true;
    if (lost) {
      problem = Unreachable(error);
    } else {
      run("ROLLBACK");
      problem = address_ + ": cannot bring the schema up to date (" + error + ")";
    }
    return false;
  }

  // Connected, or reconnected when it is time to try again; says once that it is not.
  bool Reachable(std::string& error) {
    if (connection_.Up()) return true;
    const auto now = Clock::now();
    if (now < nextTry_) {
      error = Unreachable(lastReason_);
      return false;
    }
    // Set before the attempt, so a connection that fails slowly is not tried again by each call
    // that follows.
    nextTry_ = now + kRetryEvery;
    std::string reason;
    if (connection_.Open(reason) && UseSchema(connection_, reason)) {
      // The outage is over, so the next one is announced again.
      said_ = false;
      return true;
    }
    lastReason_ = reason;
    error = Unreachable(reason);
    return false;
  }

  // Runs one statement; a lost server is said once and tried again later.
  bool Query(const std::string& sql, const std::vector<Param>& params, Result& result,
             std::string& error) {
    if (!Reachable(error)) return false;
    if (!Flushed(error)) return false;
    bool lost;
    // Not repeated after a loss, as the statement may have reached the server; the caller gets the
    // failure.
    if (connection_.Run(sql, params, result, error, lost)) return true;
    if (lost) Gone(error);
    return false;
  }

  // The connection was lost just now: the next try waits, and `error` says so.
  std::string& Gone(std::string& error) {
    // Returned by reference so that Queue can add to the same text. The bare reason is kept apart,
    // because Reachable builds its message anew from it while the server is away.
    lastReason_ = error;
    nextTry_ = Clock::now() + kRetryEvery;
    error = Unreachable(error);
    return error;
  }

  // A write that could not reach the server waits in memory; the first one says so.
  bool Queue(Pending pending, std::string& error) {
    // When the queue is full the answer is false each time, announced outage or not, as this
    // sighting is really gone.
    if (queue_.size() >= kQueueLimit) {
      error += " A sighting was dropped: " + std::to_string(kQueueLimit) + " wait already.";
      return false;
    }
    queue_.push_back(std::move(pending));
    // The first sighting of an outage is queued as well although the answer is false: the false
    // carries the message, and a caller that sent it again would record it twice. The ones after
    // it answer true with no error.
    if (said_) {
      error.clear();
      return true;
    }
    said_ = true;
    error += " What the program sees is kept and written when it is back.";
    return false;
  }

  // The writes that waited, in their order, before anything else.
  bool Flushed(std::string& error) {
    // An entry leaves the queue only after its write ended, so a loss in between keeps it at the
    // front for the next time. `next` refers into the queue and must not be used after pop_front.
    while (!queue_.empty()) {
      const Pending& next = queue_.front();
      bool lost = false;
      Before ignored;
      const bool ok = next.probed ? WriteDisk(next.library, next.cell, next.facts, next.how,
                                              next.when, &ignored, error, lost)
                                  : WriteCell(next.library, next.cell, next.facts.key, next.how,
                                              next.when, error, lost);
      if (!ok && lost) {
        Gone(error);
        return false;
      }
      queue_.pop_front();  // a write the server refused is not tried again
    }
    return true;
  }

  // The plain way to the connection, for code inside a transaction. Query would try to write the
  // queue first, and so call itself through Flushed.
  bool Run(const std::string& sql, const std::vector<Param>& params, Result& result,
           std::string& error, bool& lost) {
    return connection_.Run(sql, params, result, error, lost);
  }

  bool Transaction(const std::function<bool(std::string&, bool&)>& body, std::string& error,
                   bool& lost) {
    // The body has to return false when one of its statements fails: COMMIT on an aborted
    // transaction reports success while the server rolls back.
    Result ignored;
    if (!Run("BEGIN", {}, ignored, error, lost)) return false;
    if (body(error, lost) && Run("COMMIT", {}, ignored, error, lost)) return true;
    if (!lost) {
      // ROLLBACK gets variables of its own, so that the caller still sees why the body failed.
      std::string rollback;
      bool gone;
      Run("ROLLBACK", {}, ignored, rollback, gone);
    }
    return false;
  }

  std::optional<Disk> DiskByKey(const std::string& key, std::string& error, bool& lost,
                                bool& failed) {
    Result result;
    // `failed` tells a query that went wrong from a disk that is not there, as both return
    // nullopt.
    failed = !Run(std::string("SELECT ") + kDiskColumns + kDiskJoins + " WHERE d.key = $1",
                  {AsText(key)}, result, error, lost);
    if (failed || result.Rows() == 0) return std::nullopt;
    return ReadDisk(result, 0);
  }

  std::optional<Disk> DiskInCell(int64_t library, int cell, std::string& error, bool& lost,
                                 bool& failed) {
    Result result;
    // Takes a disk to be in the cell under the same conditions as Cells: the cell's sighting is
    // the disk's last one and is no export.
    const std::string sql =
        std::string("SELECT ") + kDiskColumns +
        " FROM vintrel.cells c JOIN vintrel.sightings cs ON cs.id = c.sighting_id"
        " JOIN vintrel.disks d ON d.id = cs.disk_id AND d.last_sighting = cs.id"
        " LEFT JOIN vintrel.sightings s ON s.id = d.last_sighting"
        " LEFT JOIN vintrel.libraries l ON l.id = s.library_id"
        " WHERE c.library_id = $1 AND c.cell = $2 AND cs.how <> 'export'";
    failed = !Run(sql, {N(library), N(cell)}, result, error, lost);
    if (failed || result.Rows() == 0) return std::nullopt;
    return ReadDisk(result, 0);
  }

  bool WriteDisk(int64_t library, int cell, const DiskFacts& facts, How how, Time when,
                 Before* before, std::string& error, bool& lost) {
    return Transaction(
        [&](std::string& error, bool& lost) {
          bool failed = false;
          // Read before anything is written: afterwards the disk would be found as known, and the
          // cell would already name the new sighting.
          if (before != nullptr) {
            if (cell >= 0) before->cellDisk = DiskInCell(library, cell, error, lost, failed);
            if (failed) return false;
            before->disk = DiskByKey(facts.key, error, lost, failed);
            if (failed) return false;
          }
          // On a known disk the facts are replaced but the times are not touched; last_seen is
          // left to AddSighting, which compares. The disk must have its row first, since the
          // sighting looks its id up by key.
          Result ignored;
          return Run("INSERT INTO vintrel.disks (key, uuid, fingerprint, label, file_system, size,"
                     " first_seen, last_seen) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)"
                     " ON CONFLICT (key) DO UPDATE SET uuid = excluded.uuid, fingerprint ="
                     " excluded.fingerprint, label = excluded.label, file_system ="
                     " excluded.file_system, size = excluded.size",
                     {AsText(facts.key), AsText(facts.uuid), AsText(facts.fingerprint),
                      AsText(facts.label), AsText(facts.fileSystem),
                      N(static_cast<int64_t>(facts.size)), N(when)},
                     ignored, error, lost) &&
                 AddSighting(library, cell, facts.key, how, when, error, lost);
        },
        error, lost);
  }

  bool WriteCell(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                 std::string& error, bool& lost) {
    return Transaction(
        [&](std::string& error, bool& lost) {
          bool failed = false;
          std::string key = diskKey;
          // An export may come without a key, when the cell's disk was not read on its way out.
          // The disk the catalogue has in that cell is then the one leaving, and its history gets
          // the export.
          if (how == How::kExport && key.empty() && cell >= 0) {
            if (const auto disk = DiskInCell(library, cell, error, lost, failed))
              key = disk->facts.key;
            if (failed) return false;
          }
          // A key without a row in the catalogue is dropped, and the sighting is stored without a
          // disk.
          if (!key.empty() && !DiskByKey(key, error, lost, failed)) {
            if (failed) return false;
            key.clear();
          }
          return AddSighting(library, cell, key, how, when, error, lost);
        },
        error, lost);
  }

  bool AddSighting(int64_t library, int cell, const std::string& diskKey, How how, Time when,
                   std::string& error, bool& lost) {
    Result added;
    // NULL for no cell and for no disk. With a NULL key the inner SELECT finds nothing, which
    // stores a NULL disk_id.
    const Param cellParam = cell >= 0 ? Param(N(cell)) : std::nullopt;
    const Param keyParam = diskKey.empty() ? std::nullopt : Param(AsText(diskKey));
    if (!Run("INSERT INTO vintrel.sightings (library_id, cell, disk_id, seen_at, how) VALUES"
             " ($1, $2, (SELECT id FROM vintrel.disks WHERE key = $3), $4, $5) RETURNING id",
             {N(library), cellParam, keyParam, N(when), HowName(how)}, added, error, lost) ||
        added.Rows() != 1)
      return false;
    // Kept as text, since it goes straight back to the server as a parameter.
    const std::string sighting = added.Text(0, 0);
    Result ignored;
    // "Last seen" follows the latest time, whatever order the sightings arrive in from the hosts.
    if (keyParam &&
        !Run("UPDATE vintrel.disks SET last_sighting = CASE WHEN $1 >= last_seen OR last_sighting"
             " IS NULL THEN $2::bigint ELSE last_sighting END, last_seen = GREATEST(last_seen, $1)"
             " WHERE key = $3",
             {N(when), sighting, keyParam}, ignored, error, lost))
      return false;
    // Seen outside a cell, as cell -1 says, so there is no cell to update.
    if (cell < 0) return true;
    // A cell names its latest sighting, also when an older one arrives later.
    return Run(
        "INSERT INTO vintrel.cells (library_id, cell, sighting_id) VALUES ($1, $2, $3)"
        " ON CONFLICT (library_id, cell) DO UPDATE SET sighting_id = excluded.sighting_id"
        " WHERE (SELECT seen_at FROM vintrel.sightings WHERE id = vintrel.cells.sighting_id)"
        " <= $4",
        {N(library), N(cell), sighting, N(when)}, ignored, error, lost);
  }

  std::string address_;
  Connection connection_;
  std::string host_;
  // Guards the connection, the queue and the retry state below. Recursive because ForEachFile
  // calls back into the program while holding it.
  std::recursive_mutex mutex_;
  std::deque<Pending> queue_;
  // The clock's epoch at first, so the first reconnect is tried without waiting.
  Clock::time_point nextTry_{};
  std::string lastReason_;
  // Whether the present outage has been announced to a caller whose sighting was queued.
  bool said_ = false;
};

// The address carries a password: refused, so that it is in no command line, history or message.
bool HoldsPassword(const std::string& address) {
  char* failure = nullptr;
  // Parses the string alone, in either form libpq knows (key=value or URI), without looking at the
  // environment. An address that does not parse counts as holding none; OpenPostgresCatalog then
  // reports the parse error.
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &failure);
  if (options == nullptr) {
    PQfreemem(failure);
    return false;
  }
  bool password = false;
  // The array ends with an entry whose keyword is null. Options the address does not give have a
  // null value, and an empty password is not counted.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
    if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
        option->val[0] != '\0')
      password = true;
  PQconninfoFree(options);
  return password;
}

}  // namespace

std::unique_ptr<Catalog> OpenPostgresCatalog(const std::string& address, std::string& problem) {
  if (HoldsPassword(address)) {
    problem =
        "The catalogue's address holds a password; give it in ~/.pgpass or PGPASSWORD instead.";
    return nullptr;
  }
  // Parsed once more for its error message, so a mistyped address is reported as such and not as a
  // server that cannot be reached.
  char* failure = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &failure);
  if (options == nullptr) {
    problem = "The catalogue's address is not one PostgreSQL reads: " +
              std::string(failure != nullptr ? failure : "out of memory");
    while (!problem.empty() && (problem.back() == '\n' || problem.back() == ' '))
      problem.pop_back();
    PQfreemem(failure);
    return nullptr;
  }
  PQconninfoFree(options);
  auto catalog = std::make_unique<PostgresCatalog>(address);
  // Returns null when the server is away or its schema does not fit; an outage is bridged by the
  // queue only after this has succeeded.
  if (!catalog->Start(problem)) return nullptr;
  return catalog;
}

}  // namespace vintrel::catalog
