// Logical-drive value texts and the split-mirror partner test.
#pragma once

#include "core/devices/device.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

// The RAID level of the low byte of wFaultToleranceMode, bDataDistributionMode
// and wDrivesConsumedForFaultTolerance; empty when no level applies.
std::string RaidLevelText(std::uint8_t faultTolerance, std::uint8_t dataDistributionMode,
                          std::uint16_t drivesConsumed);

// The status of bUnitStatus; ATTR_VALUE_STATUS_OK with bit 7 of bUnitFlags
// (an erase running) reads ATTR_VALUE_STATUS_ERASE_IN_PROGRESS. Fields past
// a short reply read as 0.
std::string LogicalDriveStatusText(const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS>& status);

// Whether `other` is the other half of a split mirror set with `drive`, on
// the owning controller's n-way mirroring and encryption settings.
bool IsSplitMirrorPartner(const Core::Device& drive, Common::shared_ptr<Core::Device> controller,
                          const Core::Device& other);
