// ddrescue's mapfile read to the byte, its argument vector, and the program run for real over a
// file.
#include "readout/ddrescue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "readout/sha256.h"
#include "support/temp_dir.h"

namespace vintrel::readout {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Comment lines only. The position line and the blocks are added per case, so the parser has to
// skip these to find them.
constexpr const char* kHeader =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -d /dev/sdc image.img image.map\n"
    "# Start time:   2027-01-01 10:00:00\n"
    "# current_pos  current_status  current_pass\n";

TEST(Mapfile, ReadAndUnreadableBytesToTheByte) {
  struct Case {
    const char* name;
    std::string blocks;
    uint64_t read;
    uint64_t notRead;
    // Neighbouring blocks that are not read form one stretch, and a bad one among them marks the
    // whole: 0x200 bytes each of '/', '-' and '?' from 0x200 on become {0x200, 0x600, '-'}. A
    // stretch with nothing bad in it keeps '?'.
    std::vector<Extent> stretches;
  };
  const std::vector<Case> cases = {
      {"all read", "0x00000000  0x04000000  +\n", 0x4000000, 0, {}},
      {"bad sectors between good ones",
       "0x00000000  0x00001000  +\n0x00001000  0x00000400  -\n0x00001400  0x0000EC00  +\n"
       "0x00010000  0x00000200  -\n0x00010200  0x00000E00  +\n",
       0x1000 + 0xEC00 + 0xE00,
       0x600,
       {{0x1000, 0x400, '-'}, {0x10000, 0x200, '-'}}},
      {"a stretch still planned beside a bad one is not read either",
       "0x00000000  0x00000200  +\n0x00000200  0x00000200  /\n0x00000400  0x00000200  -\n"
       "0x00000600  0x00000200  ?\n",
       0x200,
       0x600,
       {{0x200, 0x600, '-'}}},
      {"nothing read yet", "0x00000000  0x00100000  ?\n", 0, 0x100000, {{0, 0x100000, '?'}}},
  };
  for (const Case& c : cases) {
    std::string error;
    // A further comment line stands between the position line and the blocks, so comments must be
    // skipped there as well as at the top.
    const auto map = ParseMapfile(std::string(kHeader) + "0x00000000     ?               1\n" +
                                      "#      pos        size  status\n" + c.blocks,
                                  error);
    ASSERT_TRUE(map) << c.name << ": " << error;
    // In the bad sectors case the three good blocks add up to 0x10A00 and the two bad ones to
    // 0x600, together the 0x11000 bytes the map covers.
    EXPECT_EQ(map->BytesRead(), c.read) << c.name;
    EXPECT_EQ(map->BytesNotRead(), c.notRead) << c.name;
    EXPECT_EQ(map->NotRead(), c.stretches) << c.name;
  }
}

TEST(Mapfile, WhatIsNotOneIsRefusedWithItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no current position"},
      {"0x0 + 1\n0x0 0x200 +\n0x400 0x200 +\n", "line 3: the block does not follow"},
      {"0x0 + 1\n0x0 0x200 x\n", "line 2: expected position, size and status"},
      {"0x0 + 1\n0x0 -0x200 +\n", "line 2"},
      {"current + 1\n", "line 1: expected the current position"},
      {"0x0 + 1\n0x0 0x200\n", "line 2"},
  };
  for (const auto& [text, expected] : cases) {
    std::string error;
    EXPECT_FALSE(ParseMapfile(text, error)) << text;
    EXPECT_THAT(error, HasSubstr(expected)) << text;
  }
}

TEST(Ddrescue, ArgumentVector) {
  RescueOptions options;
  options.retries = 3;
  options.sectorSize = 2048;
  // The map is called "-map" to show that "--" comes before the paths, so that ddrescue cannot
  // take it for an option.
  EXPECT_THAT(DdrescueArguments("/dev/sdc", "/bag/data/0005/image.img", "-map", options),
              ElementsAre("ddrescue", "--idirect", "--sector-size=2048", "--cluster-size=512",
                          "--retry-passes=3", "--mapfile-interval=1", "--", "/dev/sdc",
                          "/bag/data/0005/image.img", "-map"));
  // Without direct access the option disappears altogether, whereas zero retries are still passed
  // explicitly.
  options.direct = false;
  options.retries = 0;
  EXPECT_THAT(DdrescueArguments("a", "b", "c", options),
              ElementsAre("ddrescue", "--sector-size=2048", "--cluster-size=512",
                          "--retry-passes=0", "--mapfile-interval=1", "--", "a", "b", "c"));
  // The cluster size follows the sector size so that one read stays at 1 MiB: 512 sectors of 2048
  // bytes, or 2048 of 512.
  options.sectorSize = 512;
  EXPECT_THAT(DdrescueArguments("a", "b", "c", options),
              ::testing::Contains("--cluster-size=2048"));
}

TEST(Ddrescue, ImagesAFileWhoseNameLooksLikeAnOption) {
  ASSERT_TRUE(DdrescueVersion()) << "GNU ddrescue is needed (Debian package gddrescue)";
  testing::TempDir dir;
  std::string data(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes and would make all 4096-byte blocks alike. Adding i / 4096
  // shifts each block by one from its neighbour, so swapped neighbours would change the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  // A name with a blank and a leading dash reaches ddrescue as it is, never through a shell.
  const std::string source = dir.Write("-r0 disk; x", data);
  RescueOptions options;
  // Asked of the source itself, as not every file system under a temporary folder supports direct
  // reads.
  options.direct = DirectAccessWorks(source);
  Rescue rescue;
  std::string error;
  ASSERT_TRUE(
      rescue.Start(DdrescueArguments(source, dir / "image.img", dir / "image.map", options), error))
      << error;
  // A wait status, not an exit code, hence the macros below. The map and image are read only once
  // the program has ended.
  const int status = rescue.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rescue.Errors();
  const auto map = ReadMapfile(dir / "image.map", error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->BytesRead(), data.size());
  EXPECT_EQ(map->BytesNotRead(), 0u);
  EXPECT_EQ(Sha256OfFile(dir / "image.img", error), Sha256Hex(data));
}

TEST(Ddrescue, MissingProgramIsNamedWithItsPackage) {
  const char* path = getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  Rescue rescue;
  std::string error;
  // Both answers are taken while PATH leads nowhere and judged only after it is restored, so later
  // tests find ddrescue again.
  const bool started = rescue.Start({kDdrescueProgram, "--version"}, error);
  const bool known = DdrescueVersion().has_value();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(started);
  EXPECT_FALSE(known);
  EXPECT_EQ(error, "GNU ddrescue is not installed (Debian package gddrescue).");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::TempDir dir;
  // Across the reader's block boundary.
  const std::string data((1 << 20) + 3, 'a');
  std::string error;
  EXPECT_EQ(Sha256OfFile(dir.Write("f", data), error), Sha256Hex(data));
  // A file that cannot be opened gives no digest, which differs from the valid digest of an empty
  // file; the reason comes back in error.
  EXPECT_FALSE(Sha256OfFile(dir / "absent", error));
  EXPECT_THAT(error, HasSubstr("No such file"));
}

}  // namespace
}  // namespace vintrel::readout
