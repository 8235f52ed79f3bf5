// The catalogue: the SQLite file's schema brought forward and the files it refuses and leaves
// alone; then, for the SQLite file and a PostgreSQL server alike, where disks were seen, Find,
// and the files index that answers without the disk.
#include "catalog/catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "catalog/sqlite_schema.h"
#include "support/catalog_facts.h"
#include "support/postgres.h"
#include "support/temp_dir.h"

namespace vintrel::testing {
namespace {

using namespace catalog;

// Reads in binary, so two calls can be compared byte for byte. A file that cannot be opened gives
// an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs statements over a connection of its own, past the catalogue, to put a file into a state the
// catalogue would not make itself. Opening a path that does not exist creates the database, which
// the accounts case below relies on. A failed open returns from this helper alone; the test that
// called it goes on.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Without a serial number a library is told apart by its address, so its identity reads "QUORVEN
// K471-B2 at emulated".
const LibraryKey kLibrary{"QUORVEN", "K471-B2", "", "emulated"};

// Shared helpers for the tests. They report a failure and carry on with a harmless value, so a
// caller that must stop has to check for itself. Open is virtual: the same helpers and test bodies
// then serve a file or a server.
class CatalogTest : public ::testing::Test {
 protected:
  // Calling it twice with one name gives two catalogues on the same file, each with its own
  // handle. The result may be null after a failed expectation.
  virtual std::unique_ptr<Catalog> Open(const std::string& name = "catalog.sqlite3") {
    std::string problem;
    auto catalog = OpenCatalog(dir_ / name, problem);
    EXPECT_TRUE(catalog) << problem;
    return catalog;
  }
  // Finds the library's row or makes one, so a first call with a new key is a write. 0 stands for
  // a failure, which has been reported by then.
  int64_t LibraryOf(Catalog& catalog, const LibraryKey& key = kLibrary) {
    std::string error;
    const auto id = catalog.Library(key, error);
    EXPECT_TRUE(id) << error;
    return id.value_or(0);
  }
  void Record(Catalog& catalog, int64_t library, int cell, const DiskFacts& facts, Time when,
              Before* before = nullptr, How how = How::kLoad) {
    // Takes the answer when the caller wants none. Both arms of the conditional below are lvalues
    // of one type, so RecordDisk gets a reference to the caller's own Before and not to a copy.
    Before ignored;
    std::string error;
    EXPECT_TRUE(
        catalog.RecordDisk(library, cell, facts, how, when, before ? *before : ignored, error))
        << error;
  }
  // The cells with a known disk, as pairs of cell and label in the order the catalogue gives them;
  // the tests expect ascending cells. A failed read is reported and gives an empty list, which a
  // test expecting no cells could not tell apart by the value alone.
  std::vector<std::pair<int, std::string>> CellLabels(Catalog& catalog, int64_t library) {
    std::string error;
    const auto cells = catalog.Cells(library, error);
    EXPECT_TRUE(cells) << error;
    std::vector<std::pair<int, std::string>> out;
    for (const CellDisk& cell : cells.value_or(std::vector<CellDisk>{}))
      out.emplace_back(cell.cell, cell.disk.facts.label);
    return out;
  }
  TempDir dir_;
};

// The same cases on each store: "sqlite" (a file) and "postgresql" (a database of its own on the
// server that tests/support/with_postgres starts; skipped without one).
class StoreTest : public CatalogTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Leaves database_ empty for "sqlite", which is how Open tells the two stores apart. A skip here
  // also keeps the test body from running.
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      const char* url = std::getenv("VINTREL_PG_URL");
      if (url == nullptr) GTEST_SKIP() << "needs a PostgreSQL server: tests/support/with_postgres";
      database_ = FreshDatabase(url);
      // An empty name would send Open to the SQLite file, and the "postgresql" cases would pass
      // without touching the server.
      ASSERT_FALSE(database_.empty());
    }
  }
  // On the server the name plays no part: each call connects to the one database made in SetUp,
  // just as repeated calls on the default name reach one file.
  std::unique_ptr<Catalog> Open(const std::string& name = "catalog.sqlite3") override {
    if (database_.empty()) return CatalogTest::Open(name);
    std::string problem;
    auto catalog = OpenCatalog(database_, problem);
    EXPECT_TRUE(catalog) << problem;
    return catalog;
  }
  std::string database_;
};

// The generator puts the parameter into the test's name, so a failure or a filter names the store
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

using Labels = std::vector<std::pair<int, std::string>>;

// Neither folder of deep/er exists beforehand, and SQLite does not make folders, so opening the
// catalogue has to.
TEST_F(CatalogTest, ANewFileGetsTheWholeSchemaInItsFolder) {
  std::string problem;
  const std::string path = dir_ / "deep/er/catalog.sqlite3";
  auto catalog = OpenCatalog(path, problem);
  ASSERT_TRUE(catalog) << problem;
  EXPECT_FALSE(catalog->ReadOnly());
  // Closed first, so that the checks below read what the file itself holds through a fresh
  // connection.
  catalog.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), sqlite_schema::kVersion);
  sqlite3_finalize(statement);
  // WAL is the journal mode that SQLite records in the file, so this second connection sees it
  // although it did not set it.
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Version 0 is a database without any schema; the later ones are built by the migration itself,
// stopped early. As the loop runs up to kVersion, a schema added later brings its predecessor
// under test without a change here.
TEST_F(CatalogTest, EachOlderSchemaIsBroughtForwardKeepingWhatItHolds) {
  for (int version = 0; version < sqlite_schema::kVersion; ++version) {
    SCOPED_TRACE(version);
    const std::string path = dir_ / ("v" + std::to_string(version) + ".sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string error;
    if (version > 0) {
      ASSERT_TRUE(sqlite_schema::Migrate(db, error, version)) << error;
    }
    sqlite3_close(db);
    if (version >= 1) {
      // The rows go in by hand because the catalogue's own writer works on the current schema. The
      // identity must be spelled as the program builds it for kLibrary, or LibraryOf would make a
      // second library and cell 4 would seem empty. The disk's last_sighting is set afterwards,
      // once the sighting it points at exists.
      Sql(path,
          "INSERT INTO libraries VALUES (1, 'QUORVEN K471-B2 at emulated', 'QUORVEN', "
          "'K471-B2', '', 'emulated');"
          "INSERT INTO disks (id, key, uuid, fingerprint, label, file_system, size, first_seen, "
          "last_seen) VALUES (1, 'u-1', 'u-1', '', 'OLD-01', 'ext4', 1, 10, 10);"
          "INSERT INTO sightings VALUES (1, 1, 4, 1, 10, 'probe');"
          "UPDATE disks SET last_sighting = 1; INSERT INTO cells VALUES (1, 4, 1);");
    }
    std::string problem;
    auto catalog = OpenCatalog(path, problem);
    ASSERT_TRUE(catalog) << problem;
    const int64_t library = LibraryOf(*catalog);
    if (version >= 1) {
      EXPECT_EQ(CellLabels(*catalog, library), (Labels{{4, "OLD-01"}}));
      // Its serial number read at last: the row of its address takes it.
      EXPECT_EQ(LibraryOf(*catalog, {"QUORVEN", "K471-B2", "K1", "emulated"}), library);
    }
    // Reading the old rows is not enough: a sighting and a files index must also be storable,
    // whichever version the file started from.
    Record(*catalog, library, 5, Facts("NEW-05", "u-5"), 20);
    auto writer = catalog->IndexFiles("u-5", error);
    ASSERT_TRUE(writer) << error;
    EXPECT_TRUE(writer->Add({"/", EntryType::kDirectory, 040755}, error)) << error;
    EXPECT_TRUE(writer->Commit(false, error)) << error;
  }
}

// Each case builds a file, notes its bytes, tries to open it and expects three things: no
// catalogue, a message that starts with the path and the reason, and the same bytes afterwards.
TEST_F(CatalogTest, AFileThatCannotServeIsNamedAndLeftAsItWas) {
  struct BadFile {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  // The reasons are compared as prefixes, so a case may give just the fixed part of a message, as
  // "damaged" does.
  const BadFile cases[] = {
      {"text.sqlite3",
       [this](const std::string&) { dir_.Write("text.sqlite3", std::string(5000, 'x')); },
       "not a catalogue"},
      {"newer.sqlite3",
       [this](const std::string& path) {
         std::string problem;
         // The returned catalogue is a temporary, gone at the end of this statement, so the file
         // is closed before its version is changed.
         OpenCatalog(path, problem);
         Sql(path, "PRAGMA user_version = 99");
       },
       "made by a newer version of the program (schema 99, this one reads up to 2)"},
      {"other.sqlite3",
       [](const std::string& path) {
         // A sound SQLite database whose user_version is still 0, the same as that of a new file.
         // The version cannot tell them apart; the foreign table has to.
         Sql(path, "CREATE TABLE accounts (x); INSERT INTO accounts VALUES (1);");
       },
       "not a catalogue (a database of another program)"},
      {"damaged.sqlite3",
       [this](const std::string& path) {
         {
           std::string problem;
           auto catalog = OpenCatalog(path, problem);
           const int64_t library = LibraryOf(*catalog);
           // The long labels make the file big enough to damage: 34 labels of over 300 bytes come
           // to more than 10,000 bytes, so they cannot fit in two pages of 4096.
           for (int cell = 1; cell <= 34; ++cell)
             Record(*catalog, library, cell,
                    Facts(std::string(300, 'L') + std::to_string(cell), "u" + std::to_string(cell)),
                    cell);
         }
         // Leaving WAL moves everything into the main file. Page copies left in a -wal file would
         // be read in place of the overwritten ones and hide the damage. The block above has
         // closed the catalogue, since this change needs the file to itself.
         Sql(path, "PRAGMA journal_mode = DELETE");
         // The headers of a few pages overwritten, as a failing disk or a stray write leaves them.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         // With pages of 4096 bytes the writes land at 4096, 8192 and 12288, the second to fourth
         // pages. The first page keeps its SQLite header, so the file is still recognised as a
         // database and the damage has to be found further in.
         for (const int page : {1, 2, 3}) {
           file.seekp(4096 * page);
           file.write(std::string(16, '\x5A').data(), 16);
         }
       },
       "damaged"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    c.make(path);
    // Taken after the file is built and before the open, so any write by the refused open shows as
    // a difference.
    const std::string bytes = ReadAll(path);
    std::string problem;
    EXPECT_FALSE(OpenCatalog(path, problem));
    EXPECT_EQ(problem.rfind(path + ": " + c.reason, 0), 0u) << problem;
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // binary files.
    EXPECT_TRUE(ReadAll(path) == bytes) << "the file was changed";
  }
}

TEST_F(CatalogTest, AReadOnlyFileIsReadButNotWritten) {
  {
    auto catalog = Open();
    Record(*catalog, LibraryOf(*catalog), 5, Facts("ARCHIVE-05", "u-5"), 10);
  }
  // A file in WAL mode needs its -wal and -shm companions even for reading; in DELETE mode it can
  // be read alone. This is a write, so it has to come before the chmod.
  Sql(dir_ / "catalog.sqlite3", "PRAGMA journal_mode = DELETE");
  chmod((dir_ / "catalog.sqlite3").c_str(), 0444);
  auto catalog = Open();
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->ReadOnly());
  const int64_t library = LibraryOf(*catalog);
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{5, "ARCHIVE-05"}}));
  // A serial number read now finds the row of its address, which cannot take it.
  EXPECT_EQ(LibraryOf(*catalog, {"QUORVEN", "K471-B2", "K1", "emulated"}), library);
  std::string refused;
  // Neither this serial number nor this address is known, so an answer would need a new row. The
  // known library above is found without one.
  EXPECT_FALSE(catalog->Library({"QUORVEN", "K471-B2", "K2", "sg 0:5"}, refused));
  EXPECT_EQ(refused, dir_ / "catalog.sqlite3" + " is read-only");
  Before before;
  std::string error;
  EXPECT_FALSE(catalog->RecordDisk(library, 6, Facts("X", "u-6"), How::kLoad, 11, before, error));
  EXPECT_EQ(error, dir_ / "catalog.sqlite3" + " is read-only");
  // The refusal comes when the writer is asked for, before a long walk over a disk's files is
  // begun for nothing.
  EXPECT_FALSE(catalog->IndexFiles("u-5", error));
}

TEST_P(StoreTest, TheLibraryIsTheTruthAboutWhereEachDiskIs) {
  auto catalog = Open();
  const int64_t library = LibraryOf(*catalog);
  const int64_t other = LibraryOf(*catalog, {"QUORVEN", "K471-B1", "S42", "sg 1:5"});
  EXPECT_NE(library, other);
  EXPECT_EQ(LibraryOf(*catalog), library);

  Record(*catalog, library, 5, Facts("ARCHIVE-05", "u-5"), 100);
  Record(*catalog, library, 7, Facts("ARCHIVE-07", "u-7"), 200);
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{5, "ARCHIVE-05"}, {7, "ARCHIVE-07"}}));

  // Disk 7 turns up in cell 5: the catalogue knew it in 7 and had disk 5 in cell 5.
  Before before;
  // One sighting changes two cells: cell 5 now shows disk 7, and cell 7 is emptied because a disk
  // is in one place at a time. `before` keeps the state from before the write, which is what a
  // caller needs to report the move.
  Record(*catalog, library, 5, Facts("ARCHIVE-07", "u-7"), 300, &before);
  ASSERT_TRUE(before.disk && before.disk->last);
  EXPECT_EQ(before.disk->last->cell, 7);
  EXPECT_EQ(before.disk->last->when, 200);
  ASSERT_TRUE(before.cellDisk);
  EXPECT_EQ(before.cellDisk->facts.label, "ARCHIVE-05");
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{5, "ARCHIVE-07"}}));

  // In another library: it leaves this one's list.
  Record(*catalog, other, 3, Facts("ARCHIVE-07", "u-7"), 400, &before);
  // The identity is that of the library the disk was in before, not of the one now recording it.
  EXPECT_EQ(before.disk->last->libraryIdentity, "QUORVEN K471-B2 at emulated");
  EXPECT_EQ(CellLabels(*catalog, library), Labels{});
  EXPECT_EQ(CellLabels(*catalog, other), (Labels{{3, "ARCHIVE-07"}}));

  // A sighting older than the latest (another host's clock) does not move "last seen" back.
  Record(*catalog, library, 9, Facts("ARCHIVE-07", "u-7"), 350);
  std::string error;
  EXPECT_EQ(catalog->FindDisk("u-7", error)->last->cell, 3);
  // 200 is the time of this disk's first record; the sightings at 300, 400 and 350 leave it alone.
  EXPECT_EQ(catalog->FindDisk("u-7", error)->firstSeen, 200);
}

// A library known as it is reached needs no write: another program's long transaction (a disk
// being indexed) does not hold up a start.
TEST_F(CatalogTest, AKnownLibraryIsFoundWhileAnotherProgramWrites) {
  auto catalog = Open();
  const LibraryKey numbered{"QUORVEN", "K471-B2", "SN-1", "sg 0:5"};
  // Both rows are made before the other connection takes its lock, one known by address and one by
  // serial number, so that both ways of finding a library are tried under it.
  const int64_t byAddress = LibraryOf(*catalog);
  const int64_t byNumber = LibraryOf(*catalog, numbered);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "catalog.sqlite3").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
  // Readers go on in WAL mode, so a lookup that stays a read is not held up.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LibraryOf(*catalog), byAddress);
  EXPECT_EQ(LibraryOf(*catalog, numbered), byNumber);
  // A lookup that wrote would fail or wait for the lock; the time bound catches one that waits and
  // then gets by.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// One library reached over the local bus one day and over iSCSI the next has one history; the
// row of its address from before its serial number was read is the one it keeps.
TEST_P(StoreTest, ALibraryWithASerialNumberIsOneLibraryWhereverItIsReached) {
  auto catalog = Open();
  const int64_t byAddress = LibraryOf(*catalog, {"QUORVEN", "K471-B2", "", "sg 0:5"});
  const int64_t otherProduct = LibraryOf(*catalog, {"QUORVEN", "K471-B1", "", "sg 0:6"});
  Record(*catalog, byAddress, 5, Facts("ARCHIVE-05", "u-5"), 100);

  const LibraryKey local{"QUORVEN", "K471-B2", "SN-1", "sg 0:5"};
  const LibraryKey remote{"QUORVEN", "K471-B2", "SN-1", "iscsi://host/iqn.2024-01.test:library"};
  // The number is new, but a row of the same product without a number has this address: that row
  // takes SN-1 and keeps its id and its disks. The remote key then matches by number alone.
  EXPECT_EQ(LibraryOf(*catalog, local), byAddress);
  EXPECT_EQ(LibraryOf(*catalog, remote), byAddress);
  EXPECT_EQ(CellLabels(*catalog, byAddress), (Labels{{5, "ARCHIVE-05"}}));
  std::string error;
  EXPECT_EQ(catalog->FindDisk("u-5", error)->last->libraryIdentity, "QUORVEN K471-B2 serial SN-1");

  // The address row is gone: another library at that address, with a number or without, is new. A
  // row of another product is not taken, whatever its address.
  const int64_t second = LibraryOf(*catalog, {"QUORVEN", "K471-B2", "SN-2", "sg 0:5"});
  const int64_t unnumbered = LibraryOf(*catalog, {"QUORVEN", "K471-B2", "", "sg 0:5"});
  const int64_t numbered = LibraryOf(*catalog, {"QUORVEN", "K471-B2", "SN-3", "sg 0:6"});
  for (const int64_t id : {second, unnumbered, numbered}) {
    EXPECT_NE(id, byAddress);
    EXPECT_NE(id, otherProduct);
  }
  EXPECT_NE(second, unnumbered);

  const auto libraries = catalog->Libraries(error);
  ASSERT_TRUE(libraries) << error;
  std::vector<std::string> rows;
  // Serial and address with a bar between them, so a row without a number starts with the bar. The
  // rows are expected in the order they were made; SN-1 comes first because it is the oldest
  // address row.
  for (const LibraryKey& key : *libraries) rows.push_back(key.serial + "|" + key.address);
  // Known by its number, the library's address is where it was reached last.
  EXPECT_EQ(rows, (std::vector<std::string>{"SN-1|" + remote.address, "|sg 0:6", "SN-2|sg 0:5",
                                            "|sg 0:5", "SN-3|sg 0:6"}));
}

// Reached at two addresses before its number was read, a library has two address rows: the first
// takes the number, the second joins it when the library is next reached there.
TEST_P(StoreTest, TwoAddressRowsOfOneLibraryBecomeOne) {
  auto catalog = Open();
  const LibraryKey localRow{"QUORVEN", "K471-B2", "", "sg 0:5"};
  const LibraryKey remoteRow{"QUORVEN", "K471-B2", "", "iscsi://host/iqn.2024-01.test:library"};
  const int64_t local = LibraryOf(*catalog, localRow);
  const int64_t remote = LibraryOf(*catalog, remoteRow);
  // Cells 5 and 7 are known to one row each, 6 and 8 to both. In cell 6 the remote row is later
  // (200 against 100), in cell 8 the local one (300 against 250), so a merge that simply preferred
  // one side would get one of them wrong.
  Record(*catalog, local, 5, Facts("ARCHIVE-05", "u-5"), 100);
  Record(*catalog, local, 6, Facts("OLD-06", "u-6a"), 100);
  Record(*catalog, remote, 6, Facts("NEW-06", "u-6b"), 200);
  Record(*catalog, remote, 7, Facts("ARCHIVE-07", "u-7"), 150);
  Record(*catalog, local, 8, Facts("LATER-08", "u-8a"), 300);
  Record(*catalog, remote, 8, Facts("EARLIER-08", "u-8b"), 250);

  LibraryKey numbered = localRow;
  numbered.serial = "SN-1";
  EXPECT_EQ(LibraryOf(*catalog, numbered), local);
  numbered.address = remoteRow.address;
  // This key matches two rows, the numbered one by its serial and the remote one by its address.
  // The numbered row stays and takes over the other's cells and sightings.
  EXPECT_EQ(LibraryOf(*catalog, numbered), local);
  // A cell both knew shows the later sighting.
  EXPECT_EQ(CellLabels(*catalog, local),
            (Labels{{5, "ARCHIVE-05"}, {6, "NEW-06"}, {7, "ARCHIVE-07"}, {8, "LATER-08"}}));
  std::string error;
  EXPECT_EQ(catalog->FindDisk("u-7", error)->last->libraryIdentity, numbered.Identity());
  const auto libraries = catalog->Libraries(error);
  ASSERT_TRUE(libraries) << error;
  ASSERT_EQ(libraries->size(), 1u);
  EXPECT_EQ(libraries->front().Identity(), numbered.Identity());
  const auto sightings = catalog->Sightings(error);
  ASSERT_TRUE(sightings) << error;
  // All six records above survive the merge, those of OLD-06 and EARLIER-08 included, though their
  // cells now show another disk.
  EXPECT_EQ(sightings->size(), 6u);
  // Reached without its number at an old address: a library of its own again, with nothing.
  EXPECT_NE(LibraryOf(*catalog, remoteRow), local);
  EXPECT_EQ(CellLabels(*catalog, LibraryOf(*catalog, remoteRow)), Labels{});
}

TEST_P(StoreTest, ExportImportReturnAndBlankDisks) {
  auto catalog = Open();
  const int64_t library = LibraryOf(*catalog);
  std::string error;
  Record(*catalog, library, 5, Facts("ARCHIVE-05", "u-5"), 100);
  Record(*catalog, library, 6, Facts("ARCHIVE-06", "u-6"), 100);

  // No disk is named: the catalogue works out from cell 5 that it is u-5 that leaves, and marks it
  // as out.
  ASSERT_TRUE(catalog->RecordCell(library, 5, "", How::kExport, 110, error)) << error;
  EXPECT_TRUE(catalog->FindDisk("u-5", error)->Out());
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{6, "ARCHIVE-06"}}));

  // It comes back into cell 9: unknown until its first probe, which finds it was out.
  ASSERT_TRUE(catalog->RecordCell(library, 9, "", How::kImport, 120, error)) << error;
  Before before;
  Record(*catalog, library, 9, Facts("ARCHIVE-05", "u-5"), 130, &before);
  EXPECT_TRUE(before.disk->Out());
  EXPECT_FALSE(before.cellDisk);
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{6, "ARCHIVE-06"}, {9, "ARCHIVE-05"}}));

  // A disk without a file system seen in cell 6: the cell no longer shows ARCHIVE-06.
  ASSERT_TRUE(catalog->RecordCell(library, 6, "", How::kLoad, 140, error)) << error;
  // A return names the disk, since the caller knows which one it is putting back, so cell 9 keeps
  // its label without a new probe.
  ASSERT_TRUE(catalog->RecordCell(library, 9, "u-5", How::kReturn, 150, error)) << error;
  EXPECT_EQ(CellLabels(*catalog, library), (Labels{{9, "ARCHIVE-05"}}));
  EXPECT_EQ(catalog->FindDisk("u-5", error)->last->how, How::kReturn);
}

// Starts each test with two disks, of which just 1234-ABCD has a files index. The catalogue is a
// member of this class, so it is destroyed before the folder it may lie in, which belongs to a
// base class.
class IndexedCatalogTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The skip in the base SetUp returns from that function alone. Without this check the setup
    // would go on with database_ empty and open a SQLite file under the "postgresql" name.
    if (IsSkipped()) return;
    catalog_ = Open();
    library_ = LibraryOf(*catalog_);
    Record(*catalog_, library_, 5, Facts("ARCHIVE-05", "1234-ABCD"), 100);
    Record(*catalog_, library_, 6, Facts("Projects 2026", "5678-0000"), 100);
    // The modes are full st_mode values in octal, file type included: 040000 a folder, 0100000 a
    // regular file, 0120000 a link. Report.PDF also sets its size and times, 5 being the mtime and
    // 7 the ctime. The last name holds a byte that is not valid UTF-8 and a control character, for
    // names are bytes and must come back unchanged.
    Index("1234-ABCD", {{"/", EntryType::kDirectory, 040755},
                        {"/projects", EntryType::kDirectory, 040755},
                        {"/projects/x", EntryType::kDirectory, 040700},
                        {"/projects/x/Report.PDF", EntryType::kFile, 0100644, 1234, 5, 6, 7},
                        {"/projects/x/notes.txt", EntryType::kFile, 0100600, 3},
                        {"/latest", EntryType::kSymlink, 0120777, 11},
                        {"/caf\xE9\x01.txt", EntryType::kFile, 0100644, 1}});
  }
  // Takes the entries by value because it fills in the target of each link, the same one for all.
  // Nothing it adds counts until the commit.
  void Index(const std::string& key, std::vector<FileEntry> entries) {
    std::string error;
    auto writer = catalog_->IndexFiles(key, error);
    ASSERT_TRUE(writer) << error;
    for (FileEntry& entry : entries) {
      if (entry.type == EntryType::kSymlink) entry.linkTarget = "projects/x";
      ASSERT_TRUE(writer->Add(entry, error)) << error;
    }
    ASSERT_TRUE(writer->Commit(false, error)) << error;
  }
  // One text for each hit: the label alone where the disk itself matched, the label and the path
  // where a file did.
  std::vector<std::string> Found(const std::string& text, int limit = 50) {
    std::string error;
    const auto hits = catalog_->Find(text, limit, error);
    EXPECT_TRUE(hits) << error;
    std::vector<std::string> out;
    for (const Hit& hit : hits.value_or(std::vector<Hit>{}))
      out.push_back(hit.disk.facts.label + (hit.path.empty() ? "" : " " + hit.path));
    return out;
  }
  std::unique_ptr<Catalog> catalog_;
  int64_t library_ = 0;
};

// A derived fixture is a suite of its own and needs its own instantiation; the StoreTest cases are
// not run again by it.
INSTANTIATE_TEST_SUITE_P(Stores, IndexedCatalogTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

using Texts = std::vector<std::string>;

TEST_P(IndexedCatalogTest, FindsByLabelUuidPrefixNameAndPattern) {
  EXPECT_EQ(Found("archive"), (Texts{"ARCHIVE-05"}));
  EXPECT_EQ(Found("5678"), (Texts{"Projects 2026"}));
  EXPECT_EQ(Found("report"), (Texts{"ARCHIVE-05 /projects/x/Report.PDF"}));
  EXPECT_EQ(Found("*.pdf"), (Texts{"ARCHIVE-05 /projects/x/Report.PDF"}));
  EXPECT_EQ(Found("notes.t?t"), (Texts{"ARCHIVE-05 /projects/x/notes.txt"}));
  // Disks come before files, and a file matches by its last name, not its path: /projects is
  // found, but not /projects/x or what lies in it.
  EXPECT_EQ(Found("projects"), (Texts{"Projects 2026", "ARCHIVE-05 /projects"}));
  // "x" is found anywhere in a name, here in the "txt" endings too. Report.PDF lies in a folder
  // named x and is still left out.
  EXPECT_EQ(Found("x"), (Texts{"ARCHIVE-05 /projects/x", "ARCHIVE-05 /projects/x/notes.txt",
                               "ARCHIVE-05 /caf\xE9\x01.txt"}));
  EXPECT_EQ(Found("100%"), Texts{});
  EXPECT_EQ(Found("*", 3).size(), 3u);  // the limit holds
  EXPECT_EQ(Found("caf\xE9"), (Texts{"ARCHIVE-05 /caf\xE9\x01.txt"}));
  // An empty search box gives nothing, unlike "*", which asks for every name.
  EXPECT_EQ(Found(""), Texts{});
}

// The window searches at every keystroke: a text the name index cannot answer reads every name,
// so the file names are searched for a bounded time and the answer says it was cut short.
TEST_P(IndexedCatalogTest, AKeystrokeSearchStopsAtItsTimeKeepingTheDisksFound) {
  std::vector<FileEntry> many{{"/", EntryType::kDirectory, 040755}};
  for (int i = 0; i < 40000; ++i)
    many.push_back({"/file-" + std::to_string(i) + ".dat", EntryType::kFile, 0100644, 1});
  // The names have to be many enough that reading them all takes longer than the one millisecond
  // allowed below.
  Index("5678-0000", many);
  std::string error;
  using std::chrono::milliseconds;
  // "ve": the label ARCHIVE-05 holds it, no file name does; two characters read every name.
  const auto cut = catalog_->FindWithin("ve", 50, milliseconds(1), error);
  ASSERT_TRUE(cut) << error;
  EXPECT_TRUE(cut->cutShort);
  ASSERT_EQ(cut->hits.size(), 1u);
  EXPECT_EQ(cut->hits[0].disk.facts.label, "ARCHIVE-05");
  // A time of 0 means no limit, so this answer is whole although it reads every name. It still
  // finds one hit, which shows that the cut answer above had missed nothing among the disks.
  const auto whole = catalog_->FindWithin("ve", 50, milliseconds(0), error);
  ASSERT_TRUE(whole) << error;
  EXPECT_FALSE(whole->cutShort);
  EXPECT_EQ(whole->hits.size(), 1u);
  // A pattern without three characters in a row that no name matches reads every name too.
  const auto pattern = catalog_->FindWithin("*.q?z", 50, milliseconds(1), error);
  ASSERT_TRUE(pattern) << error;
  EXPECT_TRUE(pattern->cutShort);
  // A text the index answers is answered in full whatever the time, and the store still serves.
  const auto indexed = catalog_->FindWithin("file-3999", 50, milliseconds(1), error);
  ASSERT_TRUE(indexed) << error;
  EXPECT_FALSE(indexed->cutShort);
  EXPECT_EQ(indexed->hits.size(), 11u);  // file-3999 and file-39990 to file-39999
  // A search that was stopped must leave the connection fit for the next one.
  EXPECT_EQ(Found("report"), (Texts{"ARCHIVE-05 /projects/x/Report.PDF"}));
}

TEST_P(IndexedCatalogTest, AnswersLookupsFolderReadsAndLinksWithoutTheDisk) {
  std::string error;
  const auto report = catalog_->Lookup("1234-ABCD", "/projects/x/Report.PDF", error);
  ASSERT_TRUE(report) << error;
  EXPECT_EQ(report->mode, 0100644u);
  EXPECT_EQ(report->size, 1234u);
  EXPECT_EQ(report->mtimeNs, 5);
  EXPECT_EQ(report->ctimeNs, 7);
  EXPECT_EQ(catalog_->Lookup("1234-ABCD", "/latest", error)->linkTarget, "projects/x");
  EXPECT_EQ(catalog_->Lookup("1234-ABCD", "/", error)->type, EntryType::kDirectory);
  EXPECT_FALSE(catalog_->Lookup("1234-ABCD", "/projects/y", error));
  // This disk is known but was not indexed, so even its root has no entry.
  EXPECT_FALSE(catalog_->Lookup("5678-0000", "/", error));

  std::vector<FileEntry> entries;
  ASSERT_TRUE(catalog_->ListFolder("1234-ABCD", "/", entries, error)) << error;
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  // Direct children alone, without the folder itself or deeper entries, in the order of their
  // bytes.
  EXPECT_EQ(paths, (Texts{"/caf\xE9\x01.txt", "/latest", "/projects"}));
  ASSERT_TRUE(catalog_->ListFolder("1234-ABCD", "/projects/x", entries, error));
  // The vector still held three entries from the root; 2 and not 5 shows that a listing replaces
  // what it is given.
  EXPECT_EQ(entries.size(), 2u);

  const auto disk = catalog_->FindDisk("1234-ABCD", error);
  EXPECT_TRUE(disk->indexed);
  // Seven counts every entry of the index: the root, two more folders, the link and three files.
  EXPECT_EQ(disk->fileCount, 7);
  EXPECT_FALSE(catalog_->FindDisk("5678-0000", error)->indexed);
}

TEST_P(IndexedCatalogTest, AnIndexReplacesTheLastOneOnlyWhenCommitted) {
  std::string error;
  {
    auto writer = catalog_->IndexFiles("1234-ABCD", error);
    ASSERT_TRUE(writer->Add({"/", EntryType::kDirectory, 040755}, error));
    ASSERT_TRUE(writer->Add({"/other.txt", EntryType::kFile, 0100644}, error));
  }  // gone without a commit
  // The abandoned writer left the old index whole, with neither its entry added nor the old ones
  // removed.
  EXPECT_EQ(Found("report").size(), 1u);
  Index("1234-ABCD", {{"/", EntryType::kDirectory, 040755}, {"/other.txt", EntryType::kFile}});
  EXPECT_EQ(Found("report"), Texts{});
  EXPECT_EQ(Found("other"), (Texts{"ARCHIVE-05 /other.txt"}));
  EXPECT_EQ(catalog_->FindDisk("1234-ABCD", error)->fileCount, 2);
  // A files index hangs on a disk already recorded; an unknown key gets no writer.
  EXPECT_FALSE(catalog_->IndexFiles("no-such-disk", error));
}

// Each thread has a catalogue of its own, as two programs would, so it is the store and not a
// shared object that must keep the writes apart.
TEST_P(StoreTest, TwoProgramsOnOneCatalogueLoseNoWrite) {
  auto first = Open();
  auto second = Open();
  const int64_t library = LibraryOf(*first);
  EXPECT_EQ(LibraryOf(*second), library);
  constexpr int kEach = 100;
  // Both threads go round the same cells, 1 to 34 and then 1 again at i = 34, so they contend for
  // the same rows. Their disks differ: u-0 to u-99 from one, u-1000 to u-1099 from the other.
  auto write = [&](Catalog& catalog, int base) {
    for (int i = 0; i < kEach; ++i)
      Record(catalog, library, i % 34 + 1, Facts("D", "u-" + std::to_string(base + i)), base + i);
  };
  // std::thread copies its arguments, so std::ref is needed to hand over the catalogue itself.
  std::thread a(write, std::ref(*first), 0);
  std::thread b(write, std::ref(*second), 1000);
  a.join();
  b.join();
  // Looks up all 200 disks by key, as most have been displaced from their cells by then. Reading
  // through the first catalogue also shows that it sees what the second one wrote.
  for (const int base : {0, 1000})
    for (int i = 0; i < kEach; ++i) {
      std::string error;
      EXPECT_TRUE(first->FindDisk("u-" + std::to_string(base + i), error)) << base + i;
    }
}

}  // namespace
}  // namespace vintrel::testing
