/*
 * Turns raw controller replies and setting bytes into offsets, yes-or-no answers and attribute
 * value texts. The functions keep no state, so they can be called in any order.
 * FindFeatureRecordOffset does the bounds-checked walk, and FindFeatureRecord wraps it to hand out
 * a pointer into the caller's buffer. The priority functions test the logical drive count before
 * the priority byte, so without logical drives that byte has no effect.
 */
#include "schema/controller_value_texts.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "dictionary/received_record.h"

#include <algorithm>

namespace Schema {

namespace {

// Does no bounds check: the caller must make sure that offset and offset + 1 lie inside the
// buffer.
std::size_t ReadLE16(const Platform::BYTE* bytes, std::size_t offset) {
    return static_cast<std::size_t>(bytes[offset]) |
           (static_cast<std::size_t>(bytes[offset + 1]) << 8);
}

} // namespace

bool FindFeatureRecordOffset(const Platform::BYTE* bytes, std::size_t size, Platform::BYTE page,
                             Platform::BYTE subPage, std::size_t& offset) {
    const std::size_t header = 4;
    if (bytes == nullptr || size < header) {
        return false;
    }
    // The reply's own total length may exceed what was received, so the smaller of the two bounds
    // the walk.
    std::size_t limit = std::min(ReadLE16(bytes, 2), size);
    std::size_t position = header;
    // Requiring room for a whole header keeps the length read at position + 2 inside the buffer.
    // The record's body may still run past the end, so callers must check it before reading it.
    while (position + header <= limit) {
        if (bytes[position] == page && bytes[position + 1] == subPage) {
            offset = position;
            return true;
        }
        // The length field leaves out the 4-byte header. A record at 4 with length 12 puts the
        // next one at 20, and even a length of 0 moves on by 4, so the loop ends.
        position += ReadLE16(bytes, position + 2) + header;
    }
    return false;
}

} // namespace Schema

const Dictionary::SENSE_FEATURE_PAGE_HEADER*
FindFeatureRecord(const Common::copy_ptr<Dictionary::SENSE_FEATURE>& buffer, Platform::BYTE page,
                  Platform::BYTE subPage) {
    std::size_t offset = 0;
    if (!Schema::FindFeatureRecordOffset(buffer.Bytes(), static_cast<std::size_t>(buffer.ByteSize()),
                                         page, subPage, offset)) {
        return nullptr;
    }
    return reinterpret_cast<const Dictionary::SENSE_FEATURE_PAGE_HEADER*>(buffer.Bytes() + offset);
}

bool ControllerModeFieldPresent(Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> identify) {
    Dictionary::ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> reply(
        identify.Bytes(), static_cast<std::size_t>(identify.ByteSize()));
    Platform::DWORD flags =
        reply.ValueOr(Dictionary::Fields::IDENTIFY_CONTROLLER::dwYetMoreControllerFlags, Platform::DWORD(0));
    Platform::DWORD length =
        reply.ValueOr(Dictionary::Fields::IDENTIFY_CONTROLLER::dwFixedStructureLength, Platform::DWORD(0));
    // Both conditions must hold, and a length of exactly 292 is still too short. A field missing
    // from the reply reads as 0 and fails its test.
    return (flags & 0x100000u) != 0 && length > 292;
}

std::string ExpandPriorityText(Platform::WORD logicalDriveCount, Platform::BYTE priority) {
    if (logicalDriveCount == 0) {
        return ATTR_VALUE_EXPAND_PRIORITY_MEDIUM;
    }
    if (priority == 0) {
        return ATTR_VALUE_EXPAND_PRIORITY_LOW;
    }
    // Priorities 0x01 to 0x75 fall through to medium.
    if (priority >= 0x76) {
        return ATTR_VALUE_EXPAND_PRIORITY_HIGH;
    }
    return ATTR_VALUE_EXPAND_PRIORITY_MEDIUM;
}

std::string RebuildPriorityText(bool rapidRebuildSupported, Platform::WORD logicalDriveCount,
                                Platform::BYTE priority) {
    if (rapidRebuildSupported) {
        if (logicalDriveCount == 0) {
            return ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH;
        }
        if (priority <= 0x40) {
            return ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW;
        }
        if (priority >= 0x76) {
            return ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH;
        }
        // Between 0x41 and 0x75 only the exact values 0x44, 0x48 and 0x4C have texts of their own;
        // others, such as 0x50, end as rapid high. Without rapid rebuild that whole range is
        // medium.
        if (priority == 0x44 || priority == 0x48) {
            return ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM;
        }
        if (priority == 0x4C) {
            return ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH;
        }
        return ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH;
    }
    if (logicalDriveCount == 0) {
        return ATTR_VALUE_REBUILD_PRIORITY_MEDIUM;
    }
    if (priority == 0) {
        return ATTR_VALUE_REBUILD_PRIORITY_LOW;
    }
    if (priority >= 0x76) {
        return ATTR_VALUE_REBUILD_PRIORITY_HIGH;
    }
    return ATTR_VALUE_REBUILD_PRIORITY_MEDIUM;
}

std::string DkvSupportText(Platform::BYTE code) {
    // The code is the index into this table, so the order of the entries must not change. Codes 0
    // to 7 have a text, and 8 and above give the unknown text.
    static const char* const texts[] = {
        ATTR_VALUE_DKV_SUPPORT_DRIVE_SUPPORTED,
        ATTR_VALUE_DKV_SUPPORT_SINGLE_PORTED_DRIVE_NOT_SUPPORTED,
        ATTR_VALUE_DKV_SUPPORT_SATA_DRIVE_NOT_SUPPORTED,
        ATTR_VALUE_DKV_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED,
        ATTR_VALUE_DKV_SUPPORT_UNRECOGNIZED_DRIVE,
        ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE,
        ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_BLOCK_SIZE,
        ATTR_VALUE_DKV_SUPPORT_UNSUPPORTED_SMR_DRIVE,
    };
    if (code < sizeof(texts) / sizeof(texts[0])) {
        return texts[code];
    }
    return ATTR_VALUE_DKV_SUPPORT_UNKNOWN;
}

bool IsControllerNameAmong(Common::shared_ptr<Core::Device> device) {
    if (!device) {
        return false;
    }
    std::string name = device->GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
    // The first test accepts its text anywhere in the name, while the other two need the whole
    // name to be equal.
    return name.find("ATTR_VALUE_CONTROLLER_NAME_BRAKK") != std::string::npos ||
           name == ATTR_VALUE_CONTROLLER_NAME_DRENSOL || name == ATTR_VALUE_CONTROLLER_NAME_HOLMVAR;
}
