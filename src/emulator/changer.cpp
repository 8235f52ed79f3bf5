// The autochanger at ID 5: element status, motion, tray, lock, vendor mode page and cleaning.

#include <algorithm>
#include <vector>

#include "emulator/target.h"
#include "scsi/cdb.h"
#include "scsi/replies.h"

namespace vintrel::emulator {
namespace {

using scsi::Bytes;
using scsi::PutByte;
using scsi::PutWord16;
using scsi::PutWord24;
namespace es = scsi::element_status;
namespace op = scsi::opcode;

constexpr uint8_t kTypeAll = scsi::kElementTypeAll;
constexpr uint8_t kTypeTransport = scsi::kElementTypeTransport;
constexpr uint8_t kTypeStorage = scsi::kElementTypeStorage;
constexpr uint8_t kTypeDataTransfer = scsi::kElementTypeDataTransfer;
constexpr uint8_t kVolumeTag = 0x10;

constexpr std::size_t kDataHeaderLength = 8;
constexpr std::size_t kPageHeaderLength = 8;

constexpr uint8_t kElementAddressPage = 0x1D;
constexpr uint8_t kAllPages = 0x3F;

// An eject capacity of 12 lets one magazine out and 24 lets out two; TrayEject compares against
// these.
constexpr uint8_t kMagazineCells = 12;

// Answers the changer's commands from the shared library state. The constructor registers a
// handler for each opcode, and the handlers make their checks before they change anything, so a
// refused command leaves the library as it was. The state is held by reference and must outlive
// this target.
class LibraryTarget : public Target {
 public:
  explicit LibraryTarget(LibraryState& state) : s_(state) {
    On(op::kTestUnitReady, [](const Request&) { return Good(); });
    On(op::kInquiry,
       [this](const Request& r) { return AnswerInquiry(r, Inquiry(), s_.unitSerialNumber); });
    // Element status is built from the live state on each request, so there is nothing to scan
    // beforehand.
    On(op::kInitializeElementStatus, [](const Request&) { return Good(); });
    On(op::kReadElementStatus, [this](const Request& r) { return ReadElementStatus(r); });
    On(op::kMoveMedium, [this](const Request& r) { return MoveMedium(r); });
    On(op::kPreventAllowMediumRemoval, [this](const Request& r) { return PreventAllow(r); });
    On(op::kModeSense6, [this](const Request& r) { return ModeSense(r); });
    On(op::kModeSelect6, [this](const Request& r) { return ModeSelect(r); });
    On(op::kTrayEject, [this](const Request& r) { return TrayEject(r); });
    On(op::kTrayLoad, [this](const Request&) { return TrayLoad(); });
    On(op::kCleanDrive, [this](const Request& r) { return CleanDrive(r); });
  }

 private:
  Bytes Inquiry() const {
    Bytes data = StandardInquiry(0x08, false, s_.vendor, s_.product, "2.10");
    PutByte(data, scsi::inquiry::kDrive1Id, static_cast<uint8_t>(kDriveIds[0]));
    // 0xFF stands in for the ID of a second drive the library does not have.
    PutByte(data, scsi::inquiry::kDrive2Id,
            s_.driveCount == 2 ? static_cast<uint8_t>(kDriveIds[1]) : 0xFF);
    PutByte(data, scsi::inquiry::kOwnId, kLibraryId);
    return data;
  }

  // --- READ ELEMENT STATUS

  static uint8_t TypeOf(int element) {
    // A drive's element number is also its drive number, so whatever lies below the first cell and
    // is not the accessor is a drive. The import/export slot lies among the cells and counts as
    // storage.
    if (element == kAccessorElement) return kTypeTransport;
    if (element < kFirstCellElement) return kTypeDataTransfer;
    return kTypeStorage;
  }

  static std::size_t DescriptorLength(uint8_t type) {
    switch (type) {
      case kTypeTransport:
        return es::kTransportDescriptorLength;
      case kTypeDataTransfer:
        return es::kDriveDescriptorLength;
      default:
        return es::kStorageDescriptorLength;
    }
  }

  Bytes Descriptor(int element) const {
    const Element& e = s_.elements[element];
    const bool full = !e.cartridge.empty();
    const uint8_t type = TypeOf(element);
    Bytes d(DescriptorLength(type), '\0');
    PutWord16(d, 0, static_cast<uint16_t>(element));
    uint8_t flags = full ? es::kFull : 0;
    if (type == kTypeStorage) {
      // A cell's access flag follows the state, while a drive always has it and the accessor never
      // does.
      if (s_.CellAccessible(element - kFirstCellElement)) flags |= es::kAccessible;
    } else if (type == kTypeDataTransfer) {
      const int drive = element;
      flags |= es::kAccessible;
      PutByte(d, 6, 0x20);  // ID VALID: byte 7 is the drive's SCSI ID
      PutByte(d, 7, static_cast<uint8_t>(kDriveIds[drive - 1]));
      // The source is the element MoveMedium recorded: a disk that came from element 15 gives 0x80
      // in byte 9 and 15 in bytes 10 and 11. Only drives report it.
      if (full && e.source != kNoSource) {
        PutByte(d, 9, 0x80);  // SVALID
        PutWord16(d, 10, static_cast<uint16_t>(e.source));
      }
      PutByte(d, es::kCleaning,
              es::kCleaningValid | (s_.needsCleaning[drive - 1] ? es::kCleaningNeeded : 0));
    }
    PutByte(d, es::kFlags, flags);
    return d;
  }

  BusReply ReadElementStatus(const Request& r) {
    const uint8_t type = r[1] & scsi::kElementTypeCodeMask;
    if (r[1] & kVolumeTag) return Check(scsi::kSenseInvalidFieldInCdb);  // no bar-code reader
    if (type > kTypeDataTransfer) return Check(scsi::kSenseInvalidFieldInCdb);
    const int start = scsi::Word16At(r.cdb, 2);
    if (start != kAccessorElement && !s_.Exists(start))
      return Check(scsi::kSenseInvalidElementAddress);
    const int wanted = scsi::Word16At(r.cdb, 4);  // 0: as many as the allocation length takes
    const std::size_t allocation = scsi::Word24At(r.cdb, 7);

    // One page per element type, the pages in element address order. The import/export slot is
    // a storage element here: type 3 reports nothing. `ends` marks where each header and
    // descriptor ends, for the cut below.
    Bytes pages;
    // These offsets count from the start of the reply. For a single page of two descriptors of
    // length L they are 8, 16, 16 + L and 16 + 2L.
    std::vector<std::size_t> ends = {kDataHeaderLength};
    int reported = 0;
    int first = -1;
    const uint8_t order[] = {kTypeTransport, kTypeDataTransfer, kTypeStorage};
    for (uint8_t pageType : order) {
      if (type != kTypeAll && type != pageType) continue;
      Bytes descriptors;
      for (int element = start; element < kElementCount; ++element) {
        if (!s_.Exists(element) && element != kAccessorElement) continue;
        if (TypeOf(element) != pageType) continue;
        // The count runs on across the pages. Three elements asked for from the accessor onwards,
        // with two drives, give the accessor and both drives, and no storage page at all.
        if (wanted != 0 && reported == wanted) break;
        if (first < 0) first = element;
        descriptors += Descriptor(element);
        ++reported;
      }
      // A type with nothing to report gets no page header either.
      if (descriptors.empty()) continue;
      Bytes header(kPageHeaderLength, '\0');
      PutByte(header, 0, pageType);
      PutWord16(header, 2, static_cast<uint16_t>(DescriptorLength(pageType)));
      PutWord24(header, 5, static_cast<uint32_t>(descriptors.size()));
      const std::size_t at = kDataHeaderLength + pages.size();
      ends.push_back(at + kPageHeaderLength);
      for (std::size_t d = DescriptorLength(pageType); d <= descriptors.size();
           d += DescriptorLength(pageType))
        ends.push_back(at + kPageHeaderLength + d);
      pages += header + descriptors;
    }

    Bytes data(kDataHeaderLength, '\0');
    // The first element really reported, which can lie above the start address; the start address
    // itself stands here when nothing matched.
    PutWord16(data, 0, static_cast<uint16_t>(first < 0 ? start : first));
    PutWord16(data, 2, static_cast<uint16_t>(reported));
    // Counts the bytes after this 8-byte header, before any cut, so a host can read the header
    // alone and then ask again with enough room.
    PutWord24(data, 5, static_cast<uint32_t>(pages.size()));
    data += pages;
    // A short allocation length gets whole headers and descriptors only; the counts above still
    // tell the whole report.
    std::size_t whole = 0;
    // The ends rise, so the last one that fits is the largest. An allocation of 20 bytes with a
    // first descriptor ending at 28 returns 16 bytes; below 8 the reply is empty but still good.
    for (std::size_t end : ends)
      if (end <= allocation) whole = end;
    data.resize(whole);
    return Good(std::move(data));
  }

  // --- MOVE MEDIUM

  // Why a cell cannot be reached, if it cannot. A cell that is not available is a disabled
  // element, as source and as destination alike.
  std::optional<scsi::SenseCode> Unreachable(int element) const {
    if (element < kFirstCellElement) return std::nullopt;
    const int cell = element - kFirstCellElement;
    // Tested before the tray, so a disabled cell is reported as disabled even while it is out.
    // Drives were let through above, as neither condition applies to them.
    if (s_.unavailable[cell]) return scsi::kSenseElementDisabled;
    if (s_.CellOut(cell)) return scsi::kSenseNotReadyTrayOut;
    return std::nullopt;
  }

  BusReply MoveMedium(const Request& r) {
    const int transport = scsi::Word16At(r.cdb, 2);
    const int source = scsi::Word16At(r.cdb, 4);
    const int destination = scsi::Word16At(r.cdb, 6);
    if (transport != kAccessorElement) return Check(scsi::kSenseInvalidElementAddress);
    if (r[10] & 0x01) return Check(scsi::kSenseInvalidFieldInCdb);  // no two-sided media
    if (!s_.Exists(source) || !s_.Exists(destination))
      return Check(scsi::kSenseInvalidElementAddress);
    // The source is judged completely before the destination, so a move from an empty cell to a
    // full drive reports the empty source. A move of a disk onto its own element ends at the
    // destination-full check, before anything is cleared.
    if (const auto why = Unreachable(source)) return Check(*why);
    if (s_.elements[source].cartridge.empty()) return Check(scsi::kSenseSourceEmpty);
    if (const auto why = Unreachable(destination)) return Check(*why);
    if (!s_.elements[destination].cartridge.empty()) return Check(scsi::kSenseDestinationFull);
    // The destination is filled first because clearing the source wipes the cartridge's name. The
    // source address is kept for the drive's descriptor.
    s_.elements[destination] = {s_.elements[source].cartridge, source};
    s_.elements[source] = {};
    if (TypeOf(destination) == kTypeDataTransfer) s_.Loaded(destination);
    return Good();
  }

  BusReply PreventAllow(const Request& r) {
    if (r[4] > 1) return Check(scsi::kSenseInvalidFieldInCdb);
    // TrayEject is where the lock takes effect; moves between elements do not look at it.
    s_.prevent = r[4] == 1;
    return Good();
  }

  // --- vendor mode page 0x30 and the element address assignment page

  enum class PageControl { Current, Changeable, Default, Saved };

  // The changeable mask shows the capacity as the only field MODE SELECT changes; the defaults
  // are the power-on values.
  Bytes VendorPage(PageControl control) const {
    namespace page30 = scsi::mode_page30;
    constexpr std::size_t kAfterHeader = page30::kModeHeaderLength;  // the offsets count it
    constexpr std::size_t kFirstField = 2;
    Bytes page =
        scsi::MakeBytes({scsi::kVendorModePage, page30::kLengthByte, page30::kFixedBytes[0],
                         page30::kFixedBytes[1], page30::kFixedBytes[2]});
    page.resize(page30::kLength, '\0');
    // The named offsets count from the start of the MODE SENSE reply, but the page is built
    // without that header, so the header's length is taken off each.
    const std::size_t capacityAt = page30::kTrayEjectCapacity - kAfterHeader;
    if (control == PageControl::Changeable) {
      // The page code and length byte stay, since they identify the page; in the mask, a set bit
      // marks what can be changed.
      std::fill(page.begin() + kFirstField, page.end(), '\0');
      PutByte(page, capacityAt, 0xFF);
      return page;
    }
    PutByte(page, page30::kTemperatureCode - kAfterHeader, static_cast<uint8_t>(s_.temperature));
    PutByte(page, page30::kDrive1CleaningCount - kAfterHeader,
            static_cast<uint8_t>(s_.cleaningCount[0]));
    PutByte(page, page30::kDrive2CleaningCount - kAfterHeader,
            static_cast<uint8_t>(s_.driveCount > 1 ? s_.cleaningCount[1] : 0));
    // Current and default values differ in this field only; the temperature and cleaning counts
    // above are the live ones in both.
    PutByte(
        page, capacityAt,
        static_cast<uint8_t>(control == PageControl::Default ? s_.defaultCapacity : s_.capacity));
    return page;
  }

  // Nothing on this page can be changed.
  Bytes ElementAddressPage(PageControl control) const {
    Bytes page(20, '\0');
    PutByte(page, 0, kElementAddressPage);
    // The length byte leaves out the first two bytes: 0x12 is 18, for a page of 20.
    PutByte(page, 1, 0x12);
    // The zeros after the page's two-byte start serve as the mask of a page with no changeable
    // field.
    if (control == PageControl::Changeable) return page;
    // Each pair is a first address and a count. Bytes 10 to 13, the pair for import/export
    // elements, stay zero because that slot is counted among the cells.
    PutWord16(page, 2, kAccessorElement);
    PutWord16(page, 4, 1);
    PutWord16(page, 6, kFirstCellElement);
    PutWord16(page, 8, kCellCount);
    PutWord16(page, 14, 1);
    PutWord16(page, 16, static_cast<uint16_t>(s_.driveCount));
    return page;
  }

  BusReply ModeSense(const Request& r) {
    // The top two bits select the values and the low six the page: 0x70 is control 1, changeable,
    // for page 0x30. The cast relies on the enumerators standing in the order of the field's
    // values 0 to 3.
    const auto control = static_cast<PageControl>(r[2] >> 6);
    const uint8_t page = r[2] & 0x3F;
    if (control == PageControl::Saved) return Check(scsi::kSenseSavingNotSupported);
    if (r[3] != 0) return Check(scsi::kSenseInvalidFieldInCdb);  // no subpages
    Bytes pages;
    if (page == kElementAddressPage || page == kAllPages) pages += ElementAddressPage(control);
    if (page == scsi::kVendorModePage || page == kAllPages) pages += VendorPage(control);
    if (pages.empty()) return Check(scsi::kSenseInvalidFieldInCdb);
    Bytes data(4, '\0');  // mode parameter header, no block descriptor
    data += pages;
    // The length byte does not count itself: the element address page alone makes 4 + 20 bytes, so
    // it holds 23.
    PutByte(data, 0, static_cast<uint8_t>(data.size() - 1));
    return Allocated(data, r[4]);
  }

  BusReply ModeSelect(const Request& r) {
    if (r[1] & 0x01) return Check(scsi::kSenseInvalidFieldInCdb);  // pages cannot be saved
    const std::size_t announced = r[4];
    // An empty parameter list is no error and changes nothing.
    if (announced == 0) return Good();
    const std::size_t received = r.dataOut ? r.dataOut->size() : 0;
    // Past this check `dataOut` is present, because a missing one counts as 0 bytes and at least 1
    // was announced; the next line depends on that.
    if (received < announced) return Check(scsi::kSenseParameterListLength);
    const Bytes list = r.dataOut->substr(0, announced);
    // Byte 3 is the block descriptor length: with 0 the page starts at byte 4, with one 8-byte
    // descriptor at byte 12.
    const std::size_t page = 4 + scsi::ByteAt(list, 3);  // after any block descriptor
    if (list.size() < page + 2) return Check(scsi::kSenseParameterListLength);
    // Checked before the full length, so a short list with the wrong page is refused for its page
    // and not for its size. The mask drops the two bits above the page code.
    if ((scsi::ByteAt(list, page) & 0x3F) != scsi::kVendorModePage ||
        scsi::ByteAt(list, page + 1) != scsi::mode_page30::kLengthByte)
      return Check(scsi::kSenseInvalidFieldInParameterList);
    if (list.size() < page + scsi::mode_page30::kLength)
      return Check(scsi::kSenseParameterListLength);
    // The capacity travels in the list's byte 11, two bytes before where MODE SENSE reports it.
    const uint8_t capacity = scsi::ByteAt(list, page + scsi::mode_page30::kSelectTrayEjectCapacity -
                                                    scsi::mode_page30::kModeHeaderLength);
    if (capacity > scsi::kMaxTrayEjectCapacity)
      return Check(scsi::kSenseInvalidFieldInParameterList);
    // Only stored here; the tray moves at the next TrayEject, and a reset puts the default back.
    s_.capacity = capacity;
    return Good();
  }

  // --- the tray

  BusReply TrayEject(const Request&) {
    if (s_.prevent) return Check(scsi::kSenseRemovalPrevented);
    // A tray that is partly out must be loaded before another part can be ejected.
    if (s_.tray != TrayState::In) return Check(scsi::kSenseCommandSequenceError);
    switch (s_.capacity) {
      case kMagazineCells:
        s_.tray = TrayState::MagazineOut;
        break;
      case 2 * kMagazineCells:
        s_.tray = TrayState::TwoMagazinesOut;
        break;
      case 1:
        s_.tray = TrayState::SlotOut;
        // The exchange happens within the eject command, so the slot's contents have already
        // changed when the reply goes out.
        OperatorAtSlot();
        break;
      default:  // 0, and any setting that names no part of the tray
        s_.tray = TrayState::WholeOut;
        break;
    }
    return Good();
  }

  // The simulated operator at the import/export slot: an exported disk is taken, an empty slot
  // receives a new disk, each as the profile allows.
  void OperatorAtSlot() {
    Element& slot = s_.elements[CellElement(kImportExportCell)];
    // One eject does one thing: after an exported disk is taken the slot stays empty, and a new
    // disk can arrive only at a later eject.
    if (!slot.cartridge.empty()) {
      if (!s_.operatorTakesExported) return;
      s_.takenOut.push_back(slot.cartridge);
      slot = {};
    } else if (s_.operatorInserts) {
      slot = {s_.NewDiskId(), CellElement(kImportExportCell)};
      s_.inserted.push_back(slot.cartridge);
    }
  }

  // Cells that come back in may hold other disks than before: the next command hears of it.
  BusReply TrayLoad() {
    // Tested before the position is overwritten; loading a tray that is already in succeeds and
    // raises no attention.
    if (s_.tray != TrayState::In) RaiseAttention(scsi::kSenseMediumMayHaveChanged);
    s_.tray = TrayState::In;
    return Good();
  }

  // --- cleaning

  BusReply CleanDrive(const Request& r) {
    const int drive = r[2];
    if (drive < 1 || drive > s_.driveCount) return Check(scsi::kSenseInvalidFieldInCdb);
    const int home = CellElement(kCleaningCell);
    // The cleaning cartridge must be in reach in its own cell, but it is never moved in the state:
    // the cleaning shows only in the drive's count and flag.
    if (const auto why = Unreachable(home)) return Check(*why);
    const std::string& cartridge = s_.elements[home].cartridge;
    if (cartridge.empty()) return Check(scsi::kSenseSourceEmpty);
    if (cartridge != kCleaningCartridge) return Check(scsi::kSenseIncompatibleMedium);
    if (!s_.elements[drive].cartridge.empty()) return Check(scsi::kSenseDestinationFull);
    int& count = s_.cleaningCount[drive - 1];
    // The count stops at 255 because the vendor page reports it in one byte, where 256 would read
    // as 0.
    if (count < 255) ++count;
    s_.needsCleaning[drive - 1] = false;
    return Good();
  }

  LibraryState& s_;
};

}  // namespace

// The caller keeps `state` alive for as long as the target is in use.
std::unique_ptr<Target> MakeLibraryTarget(LibraryState& state) {
  return std::make_unique<LibraryTarget>(state);
}

}  // namespace vintrel::emulator
