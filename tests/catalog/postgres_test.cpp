// The catalogue on a PostgreSQL server: addresses that hold a password, a server that goes away
// and comes back, a schema of a newer program, libraries of several hosts, and copies between
// the SQLite file and the server.
#include "support/postgres.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "catalog/catalog.h"
#include "support/catalog_facts.h"
#include "support/temp_dir.h"

namespace vintrel::testing {
namespace {

using namespace catalog;
using Clock = std::chrono::steady_clock;

const LibraryKey kFirst{"QUORVEN", "K471-B2", "", "emulated one"};
const LibraryKey kSecond{"QUORVEN", "K471-B1", "S-0042", "sg 1:5"};

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("VINTREL_PG_URL");
    if (url == nullptr) GTEST_SKIP() << "needs a PostgreSQL server: tests/support/with_postgres";
    address_ = FreshDatabase(url);
    ASSERT_FALSE(address_.empty());
  }
  std::unique_ptr<Catalog> Open(const std::string& address) {
    std::string problem;
    auto catalog = OpenCatalog(address, problem);
    EXPECT_TRUE(catalog) << problem;
    return catalog;
  }
  static void Server(const char* command) {
    ASSERT_EQ(std::system((std::string(std::getenv(command)) + " >/dev/null").c_str()), 0);
  }
  std::string address_;
};

TEST(PostgresAddress, APasswordInTheAddressIsRefusedAndNeverRepeated) {
  for (const char* address : {"postgresql://op:Zebra-77@db.example/catalog",
                              "postgresql://op@db.example/catalog?password=Zebra-77",
                              "postgres://:Zebra-77@/catalog?host=/tmp"}) {
    SCOPED_TRACE(address);
    std::string problem;
    EXPECT_FALSE(OpenCatalog(address, problem));
    EXPECT_EQ(problem,
              "The catalogue's address holds a password; give it in ~/.pgpass or PGPASSWORD "
              "instead.");
  }
  std::string problem;
  EXPECT_FALSE(OpenCatalog("postgresql://[::1", problem));
  EXPECT_EQ(problem.rfind("The catalogue's address is not one PostgreSQL reads: ", 0), 0u)
      << problem;
}

// What the operator does never waits on a server that is gone: every call answers within about a
// second (the bound below is generous for a loaded machine), the loss is said once, and what was
// seen meanwhile reaches the server once it is back.
TEST_F(PostgresTest, AServerThatGoesAwayIsSaidOnceAndWhatWasSeenIsWrittenWhenItIsBack) {
  auto catalog = Open(address_);
  ASSERT_TRUE(catalog);
  std::string error;
  const auto library = catalog->Library(kFirst, error);
  ASSERT_TRUE(library) << error;
  Before before;
  ASSERT_TRUE(
      catalog->RecordDisk(*library, 5, Facts("ARCHIVE-05", "u-5"), How::kLoad, 100, before, error))
      << error;

  Server("VINTREL_PG_STOP");
  const auto started = Clock::now();
  error.clear();
  EXPECT_FALSE(
      catalog->RecordDisk(*library, 6, Facts("ARCHIVE-06", "u-6"), How::kLoad, 110, before, error));
  EXPECT_EQ(error.rfind("The catalogue server " + std::string(std::getenv("VINTREL_PG_SOCKET")) +
                            " is not reachable: ",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find("kept and written when it is back"), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(catalog->RecordCell(*library, 5, "u-5", How::kReturn, 120, error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_FALSE(catalog->Find("ARCHIVE", 10, error));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));

  std::string problem;
  const auto opening = Clock::now();
  EXPECT_FALSE(OpenCatalog(address_, problem));
  EXPECT_NE(problem.find("is not reachable"), std::string::npos) << problem;
  EXPECT_LT(Clock::now() - opening, std::chrono::seconds(3));

  Server("VINTREL_PG_START");
  std::optional<Disk> six;
  for (int i = 0; i < 100 && !six; ++i) {
    six = catalog->FindDisk("u-6", error);
    if (!six) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(six) << error;
  EXPECT_EQ(six->last->cell, 6);
  EXPECT_EQ(catalog->FindDisk("u-5", error)->last->how, How::kReturn);
  // A second program sees it too: it is on the server, not only in this one's memory.
  auto other = Open(address_);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->FindDisk("u-6", error)->facts.label, "ARCHIVE-06");
}

TEST_F(PostgresTest, ASchemaOfANewerProgramIsRefusedAndLeftAlone) {
  Open(address_);
  PGconn* db = PQconnectdb(address_.c_str());
  ASSERT_EQ(PQstatus(db), CONNECTION_OK);
  PQclear(PQexec(db, "UPDATE vintrel.schema_version SET version = 99"));
  std::string problem;
  EXPECT_FALSE(OpenCatalog(address_, problem));
  EXPECT_EQ(problem, address_ +
                         ": made by a newer version of the program (schema 99, this one "
                         "reads up to 1)");
  PGresult* version = PQexec(db, "SELECT version FROM vintrel.schema_version");
  EXPECT_STREQ(PQgetvalue(version, 0, 0), "99");
  PQclear(version);
  PQfinish(db);
}

// Two hosts' programs, each with its own library, write into one catalogue at once; Find names
// each disk's library and the host that recorded it.
TEST_F(PostgresTest, LibrariesOfSeveralHostsShareOneCatalogue) {
  auto first = Open(address_);
  auto second = Open(address_);
  ASSERT_TRUE(first && second);
  std::string error;
  const int64_t one = first->Library(kFirst, error).value_or(0);
  const int64_t two = second->Library(kSecond, error).value_or(0);
  ASSERT_NE(one, two);
  auto write = [](Catalog& catalog, int64_t library, const std::string& prefix) {
    for (int cell = 1; cell <= 34; ++cell) {
      Before before;
      std::string error;
      EXPECT_TRUE(catalog.RecordDisk(
          library, cell, Facts(prefix + std::to_string(cell), prefix + "-u" + std::to_string(cell)),
          How::kProbe, 1000 + cell, before, error))
          << error;
    }
  };
  std::thread a(write, std::ref(*first), one, "ROOM-A-");
  std::thread b(write, std::ref(*second), two, "ROOM-B-");
  a.join();
  b.join();
  const auto hits = first->Find("ROOM-", 100, error);
  ASSERT_TRUE(hits) << error;
  ASSERT_EQ(hits->size(), 68u);
  int inSecond = 0;
  for (const Hit& hit : *hits) {
    ASSERT_TRUE(hit.disk.last);
    EXPECT_FALSE(hit.disk.last->libraryHost.empty());
    if (hit.disk.last->library == two) {
      ++inSecond;
      EXPECT_EQ(hit.disk.last->libraryIdentity, "QUORVEN K471-B1 serial S-0042");
    }
  }
  EXPECT_EQ(inSecond, 34);
}

TEST_F(PostgresTest, ACopyBetweenFileAndServerGoesBothWaysAndAddsNothingTheSecondTime) {
  TempDir dir;
  auto file = Open("sqlite:" + dir / "catalog.sqlite3");
  ASSERT_TRUE(file);
  std::string error;
  const int64_t library = file->Library(kFirst, error).value_or(0);
  const int64_t other = file->Library(kSecond, error).value_or(0);
  Before before;
  ASSERT_TRUE(
      file->RecordDisk(library, 5, Facts("ARCHIVE-05", "u-5"), How::kLoad, 100, before, error));
  ASSERT_TRUE(
      file->RecordDisk(other, 2, Facts("ARCHIVE-05", "u-5"), How::kProbe, 200, before, error));
  ASSERT_TRUE(file->RecordCell(library, 7, "", How::kImport, 150, error));
  auto writer = file->IndexFiles("u-5", error);
  ASSERT_TRUE(writer) << error;
  const std::string odd = "/caf\xE9\t\\x.txt";
  ASSERT_TRUE(writer->Add({"/", EntryType::kDirectory, 040755}, error));
  ASSERT_TRUE(writer->Add({odd, EntryType::kFile, 0100644, 42, 5, 6, 7}, error));
  FileEntry link{"/latest", EntryType::kSymlink, 0120777, 1};
  link.linkTarget = "caf\xE9";
  ASSERT_TRUE(writer->Add(link, error));
  ASSERT_TRUE(writer->Commit(false, error)) << error;
  writer.reset();

  auto server = Open(address_);
  ASSERT_TRUE(server);
  CopyCounts counts;
  ASSERT_TRUE(CopyCatalog(*file, *server, counts, error)) << error;
  EXPECT_EQ(counts.libraries, 2);
  EXPECT_EQ(counts.disks, 1);
  EXPECT_EQ(counts.sightingsAdded, 3);
  EXPECT_EQ(counts.indexesCopied, 1);
  ASSERT_TRUE(CopyCatalog(*file, *server, counts, error)) << error;
  EXPECT_EQ(counts.sightingsAdded, 0);

  const auto entry = server->Lookup("u-5", odd, error);
  ASSERT_TRUE(entry) << error;
  EXPECT_EQ(entry->size, 42u);
  EXPECT_EQ(entry->ctimeNs, 7);
  EXPECT_EQ(server->Lookup("u-5", "/latest", error)->linkTarget, "caf\xE9");
  const auto found = server->Find("CAF\xE9", 10, error);
  ASSERT_TRUE(found) << error;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, odd);
  const auto disk = server->FindDisk("u-5", error);
  EXPECT_EQ(disk->last->cell, 2);
  EXPECT_EQ(disk->firstSeen, 100);

  auto back = Open("sqlite:" + dir / "back.sqlite3");
  ASSERT_TRUE(CopyCatalog(*server, *back, counts, error)) << error;
  EXPECT_EQ(counts.sightingsAdded, 3);
  const auto there = file->Sightings(error);
  const auto here = back->Sightings(error);
  ASSERT_TRUE(there && here);
  ASSERT_EQ(there->size(), here->size());
  for (std::size_t i = 0; i < here->size(); ++i) {
    EXPECT_EQ((*here)[i].libraryIdentity, (*there)[i].libraryIdentity);
    EXPECT_EQ((*here)[i].cell, (*there)[i].cell);
    EXPECT_EQ((*here)[i].diskKey, (*there)[i].diskKey);
    EXPECT_EQ((*here)[i].when, (*there)[i].when);
  }
  std::vector<FileEntry> entries;
  ASSERT_TRUE(back->ListFolder("u-5", "/", entries, error));
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
}  // namespace vintrel::testing
