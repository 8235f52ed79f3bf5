// The catalogue on a PostgreSQL server: how fast a files index goes in, what a sighting costs,
// and how long Find takes per keystroke over LIBRARIES x DISKS x FILES entries.
//
//   tests/support/with_postgres build-bench/bench/catalog_server_bench [LIBRARIES DISKS FILES]
//
// (defaults 10 34 100000) against the private server that with_postgres starts, or against
// VINTREL_PG_URL given by hand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/catalog.h"

using namespace vintrel::catalog;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, since sorting reorders them, and needs at least one. The median is
// the element at n/2, the upper of the two middle ones when n is even. The p99 index n*99/100 is
// rounded down: 340 samples give element 336, but up to 100 samples give the last element, so p99
// then equals max.
void Percentiles(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", what, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = std::getenv("VINTREL_PG_URL");
  // Exit code 2 means that no server was named; 1 means that the catalogue could not be opened or
  // a write to it failed.
  if (url == nullptr) {
    std::fprintf(stderr, "catalog_server_bench: run it through tests/support/with_postgres\n");
    return 2;
  }
  const int libraries = argc > 1 ? std::atoi(argv[1]) : 10;
  const int disks = argc > 2 ? std::atoi(argv[2]) : 34;
  const int files = argc > 3 ? std::atoi(argv[3]) : 100000;
  std::string problem, error;
  auto catalog = OpenCatalog(url, problem);
  if (!catalog) {
    std::fprintf(stderr, "catalog_server_bench: %s\n", problem.c_str());
    return 1;
  }

  long long indexed = 0;
  Clock::duration indexing{};
  std::vector<double> sightings;
  for (int l = 0; l < libraries; ++l) {
    const auto library =
        catalog->Library({"QUORVEN", "K471-B2", "BENCH-" + std::to_string(l), ""}, error);
    for (int d = 1; d <= disks; ++d) {
      DiskFacts facts;
      // The library and disk numbers together keep the keys distinct, as in bench-3-12, so that no
      // disk of this run overwrites another. IndexFiles below names the disk by the same key.
      facts.key = "bench-" + std::to_string(l) + "-" + std::to_string(d);
      facts.uuid = facts.key;
      facts.label = "ARCHIVE-" + std::to_string(l) + "-" + std::to_string(d);
      Before before;
      const auto started = Clock::now();
      if (!catalog->RecordDisk(*library, d, facts, How::kProbe, 1000 + d, before, error)) {
        std::fprintf(stderr, "catalog_server_bench: %s\n", error.c_str());
        return 1;
      }
      sightings.push_back(Ms(Clock::now() - started));
      // A second clock, so that the sighting is not counted as indexing. It covers opening the
      // writer, adding the entries and the commit.
      const auto start = Clock::now();
      auto writer = catalog->IndexFiles(facts.key, error);
      writer->Add({"/", EntryType::kDirectory, 040755}, error);
      char path[96];
      for (int f = 0; f < files; ++f) {
        // Each directory goes in just before the first of its 1000 files: f = 2000 adds
        // /projects/p0002.
        if (f % 1000 == 0) {
          std::snprintf(path, sizeof path, "/projects/p%04d", f / 1000);
          writer->Add({path, EntryType::kDirectory, 040755}, error);
        }
        // The order of the tests matters: a number divisible by both 997 and 13, such as 0, is a
        // report. Over 100000 files this makes 101 reports per disk, so that Find meets rare words
        // as well as common ones.
        const char* kind = f % 997 == 0 ? "report" : f % 13 == 0 ? "scan" : "document";
        // For example, f = 1994 is 2 x 997 and not a multiple of 7, so library 1, disk 2 gets
        // /projects/p0001/report-1-2-001994.txt.
        std::snprintf(path, sizeof path, "/projects/p%04d/%s-%d-%d-%06d.%s", f / 1000, kind, l, d,
                      f, f % 7 == 0 ? "pdf" : "txt");
        if (!writer->Add({path, EntryType::kFile, 0100644, 4096, 1, 1, 1}, error)) {
          std::fprintf(stderr, "catalog_server_bench: %s\n", error.c_str());
          return 1;
        }
      }
      if (!writer->Commit(false, error)) {
        std::fprintf(stderr, "catalog_server_bench: %s\n", error.c_str());
        return 1;
      }
      indexing += Clock::now() - start;
      // The directories and the root count as entries too: 100000 files make 100000 + 100 + 1 =
      // 100101.
      indexed += files + files / 1000 + 1;
    }
    // Progress goes to standard error, which leaves standard output to the results.
    std::fprintf(stderr, "library %d of %d indexed\n", l + 1, libraries);
  }
  std::printf("%d libraries x %d disks x %d files: %lld entries\n", libraries, disks, files,
              indexed);
  std::printf("indexing: %.0f entries/s\n",
              static_cast<double>(indexed) / std::chrono::duration<double>(indexing).count());
  Percentiles("recording a sighting (probe)", sightings);

  // Find as the operator types, each keystroke a query of its own: without a bound, and as the
  // window asks (file names searched for at most 60 ms, "zq" a text no name holds), and patterns.
  for (const int bound : {0, 60}) {
    for (const std::string word : {"report", "archive-3-1", "document-1-2-00004", "zq"}) {
      std::vector<double> keystrokes;
      int cut = 0;
      // Queries every prefix from one character up to the whole word, so "report" gives six
      // samples and "zq" two.
      for (std::size_t n = 1; n <= word.size(); ++n) {
        const auto started = Clock::now();
        const auto found =
            catalog->FindWithin(word.substr(0, n), 50, std::chrono::milliseconds(bound), error);
        // Timed before the result is looked at, so a failed query still adds a sample.
        keystrokes.push_back(Ms(Clock::now() - started));
        if (!found) std::fprintf(stderr, "find: %s\n", error.c_str());
        if (found && found->cutShort) ++cut;
      }
      const std::string what = "Find, typing \"" + word + "\"" +
                               (bound > 0 ? ", names for at most " + std::to_string(bound) +
                                                " ms (" + std::to_string(cut) + " cut short)"
                                          : "");
      Percentiles(what.c_str(), keystrokes);
    }
  }
  // A pattern is run whole, not typed, so five repeats supply the samples; the median is the third
  // fastest.
  for (const std::string pattern : {"*.pdf", "report-?-1*", "*-000042.txt"}) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      const auto started = Clock::now();
      catalog->Find(pattern, 50, error);
      runs.push_back(Ms(Clock::now() - started));
    }
    Percentiles(("Find \"" + pattern + "\"").c_str(), runs);
  }
  return 0;
}
