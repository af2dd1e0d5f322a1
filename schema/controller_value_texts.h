// Free functions beside the array controller: the feature-record walk, the
// controller-mode field test, the priority and drive-support value texts and
// the controller name test.
#pragma once

#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "foundation/shared_ptr.h"
#include "platform/types.h"

#include <cstddef>
#include <string>

namespace Core {
class Device;
}

namespace Schema {

// The walk over a received feature-page reply of `size` bytes: the offset
// of the header of the first record with the page and sub-page code, or
// false. The walk covers min(wTotalLength, size) bytes; it stops when a
// record header would not fit there (also when wTotalLength is below 4) and
// each step is wPageLength + 4 counted without 16-bit wrap, so it always
// ends inside the buffer.
bool FindFeatureRecordOffset(const Platform::BYTE* bytes, std::size_t size, Platform::BYTE page,
                             Platform::BYTE subPage, std::size_t& offset);

} // namespace Schema

// The header of the first record with that page and sub-page code inside
// the buffer, or null. Valid as long as the buffer lives.
const Dictionary::SENSE_FEATURE_PAGE_HEADER*
FindFeatureRecord(const Common::copy_ptr<Dictionary::SENSE_FEATURE>& buffer, Platform::BYTE page,
                  Platform::BYTE subPage);

// Bit 20 of dwYetMoreControllerFlags (offset 184) set and dwFixedStructureLength
// (offset 240) above 292: the reply holds bCurrentControllerMode. Fields
// the reply does not cover count as 0.
bool ControllerModeFieldPresent(Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> identify);

std::string ExpandPriorityText(Platform::WORD logicalDriveCount, Platform::BYTE priority);
std::string RebuildPriorityText(bool rapidRebuildSupported, Platform::WORD logicalDriveCount,
                                Platform::BYTE priority);
std::string DkvSupportText(Platform::BYTE code);

// ATTR_NAME_CONTROLLER_NAME contains the BRAKK family's common beginning, or
// is exactly the DRENSOL or HOLMVAR name.
bool IsControllerNameAmong(Common::shared_ptr<Core::Device> device);
