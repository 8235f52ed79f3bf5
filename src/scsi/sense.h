/*
 * Gives each sense condition as a compile-time triple of key, ASC and ASCQ, so that code raising a
 * condition and code testing for it can name the same constant. FixedSense turns a triple into the
 * byte string that travels as sense data.
 */
#pragma once
// The sense conditions the library raises, written once for the emulated library and every reader.

#include <cstdint>

#include "scsi/passthrough.h"

namespace vintrel::scsi {

// The constants below fill this by position, and all three members are the same type: a changed
// member order would still compile and swap their meanings.
struct SenseCode {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
};

namespace sense_key {
constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kHardwareError = 0x4;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
}  // namespace sense_key

constexpr SenseCode kSenseNoSense{sense_key::kNoSense, 0x00, 0x00};
// Shares its key and ASC with kSenseNotReadyTrayOut; only the ASCQ, 0x01 against 0x03, tells the
// two apart, so a reader must compare all three values.
constexpr SenseCode kSenseBecomingReady{sense_key::kNotReady, 0x04, 0x01};
constexpr SenseCode kSenseNotReadyMediumNotPresent{sense_key::kNotReady, 0x3A, 0x00};
constexpr SenseCode kSenseNotReadyTrayOut{sense_key::kNotReady, 0x04, 0x03};
constexpr SenseCode kSenseInvalidOpcode{sense_key::kIllegalRequest, 0x20, 0x00};
constexpr SenseCode kSenseInvalidElementAddress{sense_key::kIllegalRequest, 0x21, 0x01};
constexpr SenseCode kSenseInvalidFieldInCdb{sense_key::kIllegalRequest, 0x24, 0x00};
constexpr SenseCode kSenseParameterListLength{sense_key::kIllegalRequest, 0x1A, 0x00};
constexpr SenseCode kSenseInvalidFieldInParameterList{sense_key::kIllegalRequest, 0x26, 0x00};
// ASC 0x3B covers this and the next two conditions, which differ in the ASCQ alone: 0x0D, 0x0E and
// 0x18.
constexpr SenseCode kSenseDestinationFull{sense_key::kIllegalRequest, 0x3B, 0x0D};
constexpr SenseCode kSenseSourceEmpty{sense_key::kIllegalRequest, 0x3B, 0x0E};
constexpr SenseCode kSenseElementDisabled{sense_key::kIllegalRequest, 0x3B, 0x18};
constexpr SenseCode kSenseRemovalPrevented{sense_key::kIllegalRequest, 0x53, 0x02};
constexpr SenseCode kSensePowerOn{sense_key::kUnitAttention, 0x29, 0x00};
constexpr SenseCode kSenseMediumMayHaveChanged{sense_key::kUnitAttention, 0x28, 0x00};
constexpr SenseCode kSenseCommandSequenceError{sense_key::kIllegalRequest, 0x2C, 0x00};
constexpr SenseCode kSenseIncompatibleMedium{sense_key::kIllegalRequest, 0x30, 0x00};
constexpr SenseCode kSenseSavingNotSupported{sense_key::kIllegalRequest, 0x39, 0x00};

// Fixed-format sense data (response code 0x70, 18 bytes).
Bytes FixedSense(SenseCode code);

}  // namespace vintrel::scsi
