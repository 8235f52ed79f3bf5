// Text from outside the program, as every surface shows it.
#include "common/text.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(Text, PrintableWritesOutWhatCouldActOnATerminalOrAWindow) {
  const struct {
    std::string in;
    std::string shown;
  } cases[] = {
      {"K471-B2", "K471-B2"},
      {"K471-B2\x1b]0;pwn\a", "K471-B2\\x1b]0;pwn\\x07"},  // sets a terminal's title
      {"two\nlines\r\t", "two\\x0alines\\x0d\\x09"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},                                         // C1 CSI, as UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters and signs stay
      {"abc\xe2\x80\xae"
       "cba",
       "abc\\xe2\\x80\\xaecba"},  // right-to-left override
      {"\xef\xbb\xbfmark", "\\xef\\xbb\\xbfmark"},
      {"bad \xe9 \xc0\xaf \xed\xa0\x80", "bad \\xe9 \\xc0\\xaf \\xed\\xa0\\x80"},  // not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.shown) << c.in;
}

TEST(Text, DeviceTextShowsBytesAsLatin1) {
  EXPECT_EQ(DeviceText("QUORVEN"), "QUORVEN");
  EXPECT_EQ(DeviceText("K471\x1b[2J\n\x9b\xe9\xff"), "K471\\x1b[2J\\x0a\\x9b\xc3\xa9\xc3\xbf");
}

TEST(Text, MessagesQuoteAtMost80Characters) {
  EXPECT_EQ(Quoted("iqn.x"), "'iqn.x'");
  EXPECT_EQ(Quoted(std::string(100000, 'a')), "'" + std::string(80, 'a') + "...'");
  // A character is never cut in two, and what is cut is shown printable.
  const std::string euros = std::string(79, 'a') + "\xe2\x82\xac" + "tail";
  EXPECT_EQ(Shown(euros), std::string(79, 'a') + "...");
  EXPECT_EQ(Shown(std::string(79, 'a') + "\x1b" + "tail"), std::string(79, 'a') + "...");
  // At most 80 bytes as shown, however many the escapes take.
  std::string twentyEscapes;
  for (int i = 0; i < 20; ++i) twentyEscapes += "\\xff";
  EXPECT_EQ(Shown(std::string(100, '\xff')), twentyEscapes + "...");
}

}  // namespace
}  // namespace vintrel
