// The watch on the commands to the library: which unit attentions count, what they stop, and
// which commands tell the other programs that the library changed.
#include "library/watch.h"

#include <gtest/gtest.h>

#include "common/identity.h"
#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "scsi/sense.h"

namespace vintrel::library {
namespace {

using scsi::Bytes;
using scsi::MakeBytes;

Bytes Fixed(uint8_t key, uint8_t asc, uint8_t ascq) {
  return scsi::FixedSense({key, asc, ascq});
}
Bytes Descriptor(uint8_t key, uint8_t asc, uint8_t ascq) {
  return MakeBytes({0x72, key, asc, ascq, 0, 0, 0, 0});
}

// A pass-through that answers every command with `error` and `sense`, counting what it was sent.
class Answering : public scsi::PassThrough {
 public:
  int error = 0;
  Bytes sense;
  std::vector<Bytes> sent;
  int Transfer(scsi::DataPhase, const Bytes&, int, Bytes&) noexcept override {
    sent.push_back(SizedCdb());
    KeepSense(sense);
    return error;
  }
  int AdapterCount() override { return 1; }
  int HostAdapterMaxSCSIID() override { return 8; }
  int HostAdapterSCSIID() override { return 7; }
  std::string HostAdapterName() override { return "test"; }
  std::string ManagerDescription() override { return "test"; }
  int32_t MaxTransferLength() override { return 65536; }
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibraryIdentity();
    LibraryIdentity.hostAdapter = 0;
    LibraryIdentity.scsiId = 5;
    auto device = std::make_unique<Answering>();
    answering = device.get();
    auto made = std::make_shared<std::unique_ptr<scsi::PassThrough>>(std::move(device));
    aspi = watch.Wrap([made] { return std::move(*made); })();
  }
  void TearDown() override { ResetLibraryIdentity(); }

  // One command to `id`, answered as `answer`: 0 GOOD, else CHECK CONDITION with `sense`.
  int Send(const Bytes& cdb, const Bytes& sense = {}, int id = 5) {
    answering->error = sense.empty() ? 0 : scsi::kErrorCheckCondition;
    answering->sense = sense;
    aspi->SetHostAdapter(0);
    aspi->SetSCSIID(static_cast<int16_t>(id));
    aspi->SetCDBSize(static_cast<int16_t>(cdb.size()));
    aspi->SetCDB(cdb);
    Bytes in;
    return aspi->Transfer(scsi::DataPhase::None, {}, 0, in);
  }

  LibraryWatch watch;
  Answering* answering = nullptr;
  std::unique_ptr<scsi::PassThrough> aspi;
};

TEST(Attentions, EachCodeHasItsBehaviour) {
  struct Case {
    Bytes sense;
    Attention attention;
    const char* text;
  };
  const Case cases[] = {
      {Fixed(6, 0x28, 0x00), Attention::kMediumChanged,
       "The library reports that its media may have changed; its inventory has been read again."},
      {Fixed(6, 0x29, 0x00), Attention::kReset,
       "The library was reset; its inventory has been read again."},
      {Fixed(6, 0x29, 0x02), Attention::kReset,  // SCSI bus reset
       "The library was reset; its inventory has been read again."},
      {Descriptor(6, 0x29, 0x01), Attention::kReset,
       "The library was reset; its inventory has been read again."},
      {Fixed(6, 0x2A, 0x01), Attention::kParametersChanged,
       "The library reports that its settings were changed; its inventory has been read again."},
      {Fixed(6, 0x3F, 0x01), Attention::kNone, ""},  // microcode changed: no news of the media
      {Fixed(5, 0x28, 0x00), Attention::kNone, ""},  // not a unit attention
      {Fixed(2, 0x04, 0x01), Attention::kNone, ""},
      {Fixed(6, 0x29, 0x00).substr(0, 13), Attention::kNone, ""},  // cut before the ASC
      {{}, Attention::kNone, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttentionOf(c.sense), c.attention) << scsi::HexDump(c.sense);
    EXPECT_EQ(AttentionText(c.attention), c.text);
  }
}

TEST_F(WatchTest, AnAttentionOnceArmedStopsWhatActsUntilTaken) {
  // Before the watch is armed (the start-up) an attention is passed over.
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x29, 0));
  EXPECT_EQ(watch.pending(), Attention::kNone);
  watch.Arm(true);
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x28, 0));
  EXPECT_EQ(watch.pending(), Attention::kMediumChanged);
  // A reset outranks a media change.
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x29, 0));
  EXPECT_EQ(watch.pending(), Attention::kReset);

  const std::size_t sentBefore = answering->sent.size();
  struct Command {
    Bytes cdb;
    bool stopped;
  };
  const Command commands[] = {
      {scsi::MoveMediumCdb(8, 1), true},     {scsi::TrayEjectCdb(), true},
      {scsi::TrayLoadCdb(), true},           {scsi::CleanDriveCdb(1), true},
      {scsi::ModeSelectCdb(), true},         {scsi::TestUnitReadyCdb(), false},
      {scsi::InitElementStatusCdb(), false}, {scsi::ReadElementStatusCdb(2), false},
      {scsi::PreventAllowCdb(1), false},     {scsi::InquiryCdb(), false},
  };
  std::size_t expectedSent = sentBefore;
  for (const Command& c : commands) {
    const int error = Send(c.cdb);
    if (c.stopped) {
      EXPECT_EQ(error, scsi::kErrorCheckCondition) << scsi::HexDump(c.cdb);
      EXPECT_EQ(AttentionOf(aspi->SenseBuffer()), Attention::kReset);
    } else {
      EXPECT_EQ(error, 0) << scsi::HexDump(c.cdb);
      ++expectedSent;
    }
    EXPECT_EQ(answering->sent.size(), expectedSent) << scsi::HexDump(c.cdb);
  }
  // A move to a drive's own target is no business of the library's.
  EXPECT_EQ(Send(scsi::MoveMediumCdb(8, 1), {}, 3), 0);

  EXPECT_EQ(watch.TakeAttention(), Attention::kReset);
  EXPECT_EQ(watch.pending(), Attention::kNone);
  EXPECT_EQ(Send(scsi::MoveMediumCdb(8, 1)), 0);
}

TEST_F(WatchTest, OwnTrayLoadsMediaChangeIsNoNewsAndOnlyMotionCountsAsAChange) {
  watch.Arm(true);
  EXPECT_FALSE(watch.TakeChanged());
  Send(scsi::ReadElementStatusCdb(2));
  Send(scsi::PreventAllowCdb(1));
  EXPECT_FALSE(watch.TakeChanged());
  Send(scsi::TrayLoadCdb());
  EXPECT_TRUE(watch.TakeChanged());
  EXPECT_FALSE(watch.TakeChanged());
  // The library's next command reports what the load did: not news.
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x28, 0));
  EXPECT_EQ(watch.pending(), Attention::kNone);
  // A second one is: someone opened a magazine since.
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x28, 0));
  EXPECT_EQ(watch.pending(), Attention::kMediumChanged);
  // Attentions from a drive are the drive's (a disk loaded), not the library's.
  watch.TakeAttention();
  Send(scsi::TestUnitReadyCdb(), Fixed(6, 0x28, 0), 3);
  EXPECT_EQ(watch.pending(), Attention::kNone);
  Send(scsi::MoveMediumCdb(8, 1));
  EXPECT_TRUE(watch.TakeChanged());
}

}  // namespace
}  // namespace vintrel::library
