// The vital product data pages as the readers take them, byte for byte: what a page must hold to
// count, and which serial numbers are none.
#include "scsi/vpd.h"

#include <gtest/gtest.h>

#include "scsi/bytes.h"

namespace vintrel::scsi::vpd {
namespace {

// "08 80 00 04" followed by `text`.
Bytes Page(std::initializer_list<int> header, const std::string& text = "") {
  return MakeBytes(header) + text;
}

TEST(SupportedPages, ListsOnlyWhatTheWholePageHolds) {
  struct Case {
    const char* name;
    Bytes reply;
    bool listsSerial;
  };
  const Case cases[] = {
      {"both pages", Page({0x08, 0x00, 0x00, 0x02, 0x00, 0x80}), true},
      {"a SCSI-2 list, more pages after", Page({0x08, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83}), true},
      {"only itself", Page({0x08, 0x00, 0x00, 0x01, 0x00}), false},
      {"0x80 past the page's length", Page({0x08, 0x00, 0x00, 0x01, 0x00, 0x80}), false},
      {"a length past the bytes returned", Page({0x08, 0x00, 0x00, 0x03, 0x00, 0x80}), false},
      {"another page", Page({0x08, 0x80, 0x00, 0x02, 0x00, 0x80}), false},
      // A device that ignores EVPD answers standard data: version and format in bytes 2-3.
      {"standard INQUIRY data", Page({0x08, 0x00, 0x02, 0x02, 0x00, 0x80}) + Bytes(57, 'x'), false},
      {"a header alone", Page({0x08, 0x00, 0x00}), false},
      {"nothing", Bytes(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListsPage(c.reply, kUnitSerialNumber), c.listsSerial) << c.name;
  }
}

TEST(UnitSerialNumber, TrimsThePaddingAndRefusesWhatIsNoNumber) {
  struct Case {
    const char* name;
    Bytes reply;
    std::string serial;
  };
  const Case cases[] = {
      {"plain", Page({0x08, 0x80, 0x00, 0x04}, "SN42"), "SN42"},
      {"right-aligned, blanks on both sides", Page({0x08, 0x80, 0x00, 0x08}, "  SN42  "), "SN42"},
      {"NULs after it", Page({0x08, 0x80, 0x00, 0x07}, std::string("SN42\0\0 ", 7)), "SN42"},
      {"a blank inside stays", Page({0x08, 0x80, 0x00, 0x05}, "SN 42"), "SN 42"},
      {"bytes after the page are not its", Page({0x08, 0x80, 0x00, 0x02}, "SN42"), "SN"},
      {"all blanks", Page({0x08, 0x80, 0x00, 0x04}, "    "), ""},
      {"empty", Page({0x08, 0x80, 0x00, 0x00}), ""},
      {"a control byte",
       Page({0x08, 0x80, 0x00, 0x04},
            "SN\x1b"
            "2"),
       ""},
      {"a byte past ASCII", Page({0x08, 0x80, 0x00, 0x04}, "SN\xc3\xa9"), ""},
      {"a NUL before it", Page({0x08, 0x80, 0x00, 0x05}, std::string("\0SN42", 5)), ""},
      {"a length past the bytes returned", Page({0x08, 0x80, 0x00, 0x05}, "SN42"), ""},
      {"a length of 256", Page({0x08, 0x80, 0x01, 0x00}, "SN42"), ""},
      {"another page", Page({0x08, 0x83, 0x00, 0x04}, "SN42"), ""},
      {"standard INQUIRY data", Page({0x08, 0x80, 0x02, 0x02}, "QUORVEN K471-B2"), ""},
      {"a header alone", Page({0x08, 0x80, 0x00}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnitSerialNumber(c.reply), c.serial) << c.name;
  }
}

}  // namespace
}  // namespace vintrel::scsi::vpd
