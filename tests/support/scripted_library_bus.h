#pragma once
// A bus of scripted devices for the search and the start-up: INQUIRY answers from each device's
// fields, the library's READ ELEMENT STATUS from its storage bytes.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scsi/bytes.h"
#include "scsi/cdb.h"
#include "support/scripted_passthrough.h"

namespace vintrel::testing {

struct Device {
  std::string vendor = "QUORVEN";
  std::string product = "K471-B2";
  int type = 8;
  bool ready = true;  // TEST UNIT READY passes
  uint8_t drive1Id = 3;
  uint8_t drive2Id = 4;
  // Vital product data by page code; others are refused. Empty: EVPD is ignored and standard
  // data answered, as some SCSI-2 devices do.
  std::map<uint8_t, scsi::Bytes> vpdPages = {};
};

inline scsi::Bytes Padded(const std::string& text, std::size_t length) {
  scsi::Bytes out = text.substr(0, length);
  out.resize(length, ' ');
  return out;
}

inline scsi::Bytes InquiryOf(const Device& d) {
  scsi::Bytes data(63, '\0');
  data[0] = static_cast<char>(d.type);
  data.replace(8, 8, Padded(d.vendor, 8));
  data.replace(16, 16, Padded(d.product, 16));
  data.replace(32, 4, "1.00");
  scsi::PutByte(data, 45, d.drive1Id);
  scsi::PutByte(data, 46, d.drive2Id);
  return data;
}

inline const scsi::Bytes kNotReady =
    scsi::MakeBytes({0x70, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0});
inline const scsi::Bytes kInvalidFieldInCdb =
    scsi::MakeBytes({0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0});

// A bus of scripted devices. Every command except TEST UNIT READY goes into the log as
// "HA:ID CDB"; a missing device times out.
struct Bus {
  std::map<std::pair<int, int>, Device> devices;
  std::map<uint8_t, ScriptedResult> libraryFaults;  // by operation code, for type-8 devices
  std::array<uint8_t, 36> storage{};

  Bus() {
    storage.fill(0x08);
    for (int cell = 0; cell <= 20; ++cell) storage[cell] = 0x09;
  }

  void Attach(ScriptedPassThrough& aspi, std::vector<std::string>& log) {
    aspi.responder = [this, &log](const ScriptedCall& call) {
      const auto found = devices.find({call.hostAdapter, call.scsiId});
      if (call.opcode() != 0x00)
        log.push_back(std::to_string(call.hostAdapter) + ":" + std::to_string(call.scsiId) + " " +
                      call.cdbHex());
      if (found == devices.end()) return ScriptedResult::Timeout();
      const Device& device = found->second;
      if (device.type == 8) {
        const auto fault = libraryFaults.find(call.opcode());
        if (fault != libraryFaults.end()) return fault->second;
      }
      switch (call.opcode()) {
        case 0x00:
          return device.ready ? ScriptedResult::Ok() : ScriptedResult::Check(kNotReady);
        case 0x12: {
          if ((call.cdb[1] & scsi::kInquiryEvpd) == 0 || device.vpdPages.empty())
            return ScriptedResult::Ok(InquiryOf(device));
          const auto page = device.vpdPages.find(static_cast<uint8_t>(call.cdb[2]));
          return page != device.vpdPages.end() ? ScriptedResult::Ok(page->second)
                                               : ScriptedResult::Check(kInvalidFieldInCdb);
        }
        case 0xB8: {
          scsi::Bytes data(255, '\0');
          if (call.cdb[1] == 2)
            for (int cell = 0; cell < 36; ++cell) scsi::PutByte(data, 18 + 4 * cell, storage[cell]);
          return ScriptedResult::Ok(data);
        }
        default:
          return ScriptedResult::Ok();
      }
    };
  }
};

}  // namespace vintrel::testing
