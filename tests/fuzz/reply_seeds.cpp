// Writes the reply fuzz target's seeds: the answers of the emulated library, with a few profiles,
// to what the target runs. Usage: reply_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "answers.h"
#include "emulator/library.h"
#include "emulator/profile.h"
#include "readers.h"

// Parses each profile, runs RunReaders on an emulated library built from it, and writes the
// recorded answers to a file named after the seed. A profile that fails to parse ends the run with
// status 1, leaving the files already written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reply_seeds FOLDER\n");
    return 2;
  }
  const struct {
    const char* name;
    const char* profile;
  } seeds[] = {
      {"two-drive", "time-scale = 0\n"},
      {"one-drive", "time-scale = 0\ndrives = 1\n"},
      {"loaded",
       "time-scale = 0\ndisks = 1-18\ndrive1.disk = 19\ndrive2.disk = 20\n"
       "drive1.needs-cleaning = yes\ndrive2.cleaning-count = 7\nunavailable = 33\n"},
      {"faults",
       "time-scale = 0\nfault = B8 occurrence 2 check 04/15/01\n"
       "fault = 1A check 70 00 06\nfault = 12 target 4 timeout\n"},
  };
  for (const auto& seed : seeds) {
    std::string error;
    auto profile = vintrel::emulator::ParseProfile(seed.profile, seed.name, error);
    if (!profile) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    vintrel::emulator::EmulatedPassThrough emulated(
        std::make_shared<vintrel::emulator::EmulatedBus>(std::move(*profile)));
    std::string answers;
    vintrel::fuzz::RecordingLibrary recording(emulated, answers);
    // Answers are stored by position, without their commands, so they replay correctly only while
    // the fuzz target issues the same sequence through RunReaders.
    vintrel::fuzz::RunReaders(recording);
    // Binary mode keeps a byte of value 10 from being translated on some platforms; the temporary
    // stream closes when the statement ends.
    std::ofstream(std::string(argv[1]) + "/" + seed.name, std::ios::binary) << answers;
  }
  return 0;
}
