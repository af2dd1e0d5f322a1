/*
 * Reads an enclosure processor's diagnostic pages and version buffer and turns them into numbered
 * version texts. Each Execute fills the caller's buffer and converts header fields in place; the
 * parsers and ProductRevision then read that same buffer, so they need a successful Execute first.
 * The element descriptor parser also needs the configuration page, which holds the element counts.
 * AppendVersion joins the versions found and keeps the numbering.
 */
#include "sysmod/commands/enclosure_commands.h"

#include "foundation/conversions.h"
#include "sysmod/commands/byte_order.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

namespace {

using Platform::BYTE;
using Platform::DWORD;

// Descriptor-area positions at or past this read as 0.
constexpr uint64_t DESCRIPTOR_AREA_LIMIT = 1024;
// The area begins after the 8-byte page header; with its limit of 1,024 bytes it fills the
// 1,032-byte buffer exactly.
constexpr DWORD DESCRIPTOR_AREA_START = 8;
constexpr int VERSION_BUFFER_RECORDS = 20;

// Must run once per page read: on a little-endian host a second run would turn the fields back.
void ConvertPageHeader(BYTE* page) {
    FieldToHostOrder<uint16_t>(page + 2);
    FieldToHostOrder<uint32_t>(page + 4);
}

// The descriptor area of an element descriptor page, read within its bounds.
class DescriptorArea {
public:
    explicit DescriptorArea(const BYTE* page) : area(page + DESCRIPTOR_AREA_START) {}

    BYTE At(uint64_t position) const {
        return position < DESCRIPTOR_AREA_LIMIT ? area[position] : 0;
    }
    std::string VersionAt(uint64_t position) const {
        BYTE bytes[4] = {At(position), At(position + 1), At(position + 2), At(position + 3)};
        return Common::FilterDigitsAndDots(bytes, 4);
    }

private:
    const BYTE* area;
};

bool HasVersionOffset(int type) {
    switch (type) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 12:
    case 16:
    case 18:
    case 19:
        return true;
    default:
        return false;
    }
}

} // namespace

void AppendVersion(std::string& text, unsigned short& count, const std::string& version) {
    if (version.empty()) {
        return;
    }
    // Counted after the empty test, so a skipped version leaves no gap in the numbers.
    ++count;
    if (!text.empty()) {
        text += ", ";
    }
    text += "(" + Common::NumberToString<unsigned short>(count) + ") " + version;
}

bool ReadEnclosureConfigurationDiagnosticPage::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x1C, 0x01, 0x01, 0x04, 0x08, 0x00};
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, page, ENCLOSURE_PAGE_LENGTH)) {
        return false;
    }
    ConvertPageHeader(page);
    return true;
}

std::string ReadEnclosureConfigurationDiagnosticPage::ProductRevision() const {
    return Common::FilterDigitsAndDots(page + 44, 4);
}

bool ReadEnclosureSubcomponentVersions2::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x1C, 0x01, 0x07, 0x04, 0x08, 0x00};
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, page, ENCLOSURE_PAGE_LENGTH)) {
        return false;
    }
    ConvertPageHeader(page);
    return true;
}

bool ReadEnclosureSubcomponentVersions2::ParseVersions(const BYTE* configurationPage) {
    DescriptorArea area(page);
    // Index of the element count in the first 4-byte type header, behind the first enclosure
    // descriptor: a byte 11 of 36 gives 49, and type 3 is then at 61.
    DWORD headerBase = 13 + configurationPage[11];
    // First element position, element descriptor length and element count of
    // the type before.
    uint64_t previousFirst = 0;
    uint64_t previousLength = 0;
    uint64_t previousCount = 0;
    for (int type = 0; type < TYPE_COUNT; ++type) {
        BYTE count = configurationPage[headerBase + 4 * type];
        // Steps over the type before: its first element position plus, for each element, a 4-byte
        // header and its text. With no overall text, type 0 starts at 0 and its elements at 4; two
        // elements of length 4 then put type 1 at 4 + 8 * 2 = 20.
        uint64_t overall = previousFirst + (previousLength + 4) * previousCount;
        BYTE overallLength = area.At(overall + 3);
        uint64_t first = overall + 4 + overallLength;
        BYTE elementLength = area.At(first + 3);
        previousFirst = first;
        previousLength = elementLength;
        previousCount = count;
        // Tested after the previous values are stored, since skipped types still take up room in
        // the page.
        if (!HasVersionOffset(type) || count == 0) {
            continue;
        }
        if (overallLength != 0) {
            AppendVersion(versions[type], counts[type], area.VersionAt(overall + 4));
        } else if (elementLength != 0) {
            for (uint64_t k = 0; k < count; ++k) {
                AppendVersion(versions[type], counts[type],
                              area.VersionAt(first + 4 + k * (elementLength + 4)));
            }
        }
    }
    // The count goes along with the text, so a further parse would continue with the right number.
    if (versions[6].empty() && !versions[12].empty()) {
        versions[6] = versions[12];
        counts[6] = counts[12];
    } else if (versions[12].empty() && !versions[6].empty()) {
        versions[12] = versions[6];
        counts[12] = counts[6];
    }
    return true;
}

bool ReadEnclosureSubcomponentVersions::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x3C, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x00};
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, reply, ENCLOSURE_VERSION_BUFFER_LENGTH)) {
        return false;
    }
    FieldToHostOrder<uint16_t>(reply + 2);
    return true;
}

bool ReadEnclosureSubcomponentVersions::ParseVersions() {
    for (int k = 0; k < VERSION_BUFFER_RECORDS; ++k) {
        const BYTE* record = reply + 4 + 8 * k;
        // Another marker ends the walk, while a component index of 7 or more just skips its
        // record.
        if (record[0] != 0x10) {
            break;
        }
        BYTE component = record[2];
        std::string version = Common::FilterDigitsAndDots(record + 4, 4);
        if (component < COMPONENT_COUNT) {
            AppendVersion(versions[component], counts[component], version);
        }
    }
    return true;
}

} // namespace SysMod
} // namespace Interface
