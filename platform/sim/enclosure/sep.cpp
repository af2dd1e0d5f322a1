/*
 * Simulates a SCSI enclosure processor: diagnostic pages, a version buffer and firmware download,
 * plus the tables that read and write its settings as XML attributes. Respond builds each page
 * afresh from the public fields and the firmware store, so versions marked as following the
 * firmware change as soon as the store's revision does. A WRITE BUFFER that activates an image can
 * also trigger a unit attention, an absence, a fall back to the former revision and the registered
 * hooks, in that order. DataInReply, the common end of data-in commands, is shared with the
 * simulated disk.
 */
#include "platform/sim/enclosure/sep.h"

#include <cstdio>

#include "platform/sim/firmware/firmware_changes.h"

#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_RECEIVE_DIAGNOSTIC = 0x1C;
constexpr uint8_t OP_WRITE_BUFFER = 0x3B;
constexpr uint8_t OP_READ_BUFFER = 0x3C;
constexpr size_t ENCLOSURE_DESCRIPTOR_LENGTH = 36; // after its 4-byte header
// A 4-byte header and room for 20 records of 8 bytes: 4 + 160.
constexpr size_t VERSION_BUFFER_SIZE = 164;
constexpr size_t MAX_VERSION_RECORDS = 20;

// Writes exactly `width` bytes, cutting longer text and padding shorter. The range must already
// exist in `bytes`, since nothing is resized here.
void PutText(Bytes& bytes, size_t offset, size_t width, const std::string& text, uint8_t pad) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
    }
}

// Call it once the page is complete, since the length is taken from its size: a page of 56 bytes
// gets 52. The page needs at least 8 bytes. Byte 1 is left as it is, and the generation goes to
// bytes 4-7, high byte first.
void PutPageHeader(Bytes& page, uint8_t code, uint32_t generation) {
    page[0] = code;
    PutBE16(&page[2], static_cast<uint16_t>(page.size() - 4));
    for (int i = 0; i < 4; ++i) {
        page[4 + i] = static_cast<uint8_t>(generation >> (24 - 8 * i));
    }
}

// A descriptor of the element descriptor page: 00 00, length, text.
void AppendDescriptor(Bytes& page, const std::string& text) {
    page.push_back(0);
    page.push_back(0);
    page.push_back(0);
    // A descriptor has either no text or exactly 4 characters, so the length is 0 or 4.
    page.push_back(static_cast<uint8_t>(text.empty() ? 0 : 4));
    if (!text.empty()) {
        size_t at = page.size();
        page.resize(at + 4);
        PutText(page, at, 4, text, 0);
    }
}

ScsiReply IllegalField() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
}

} // namespace

// The allocation length itself must fit the host's buffer, not just the data: 255 against a buffer
// of 96 is refused even for a 36-byte answer. Otherwise data longer than the allocation is cut and
// shorter data is returned as it is, so 36 bytes with an allocation of 5 become 5.
ScsiReply DataInReply(const ScsiCommand& command, Bytes data, size_t allocation) {
    bool hostIn =
        command.direction == DataDirection::In || command.direction == DataDirection::Both;
    if (!hostIn || allocation > command.dataInLength) {
        return IllegalField();
    }
    if (data.size() > allocation) {
        data.resize(allocation);
    }
    ScsiReply reply;
    reply.data = std::move(data);
    return reply;
}

// The peripheral type is forced to 0Dh, an enclosure services device, whatever the caller's
// identity says; its revision becomes the firmware the store starts with.
Sep::Sep(ScsiIdentity identity) : firmware_(identity.revision) {
    identity.peripheralType = 0x0D;
    SetIdentity(identity);
}

// The fixed text is ignored when the entry follows the firmware; the caller decides whether an
// entry with empty text is shown at all.
std::string Sep::VersionShown(const std::string& version, bool followsFirmware) const {
    return followsFirmware ? firmware_.Revision() : version;
}

// Lays out an 8-byte page header, one enclosure descriptor of 4 + 36 bytes, then 4 bytes for each
// element type. Two types make 48 + 8 = 56 bytes. The identifier in bytes 12-19 stays 0.
Bytes Sep::ConfigurationPage() const {
    Bytes page(8 + 4 + ENCLOSURE_DESCRIPTOR_LENGTH, 0);
    page[8] = 0x11; // one enclosure services process, this one
    page[10] = static_cast<uint8_t>(elementTypes.size());
    page[11] = static_cast<uint8_t>(ENCLOSURE_DESCRIPTOR_LENGTH);
    PutText(page, 20, 8, Identity().vendor, ' ');
    PutText(page, 28, 16, Identity().product, ' ');
    PutText(page, 44, 4, firmware_.Revision(), ' ');
    for (const SepElementType& type : elementTypes) {
        page.push_back(type.typeCode);
        page.push_back(type.elementCount);
        page.push_back(0);
        page.push_back(0);
    }
    // Comes last because the page has grown with the type list and the header holds its length.
    PutPageHeader(page, 0x01, generation);
    return page;
}

// The types must come in the order of ConfigurationPage, with one overall descriptor and then one
// for each element, because a host pairs the two pages by position. That is why an element without
// a version still gets a descriptor.
Bytes Sep::ElementDescriptorPage() const {
    Bytes page(8, 0);
    for (const SepElementType& type : elementTypes) {
        std::string overall;
        // An empty overall version stays empty even when the type follows the firmware; the text
        // acts as the switch for showing one.
        if (!type.overallVersion.empty()) {
            overall = VersionShown(type.overallVersion, type.followsFirmware);
        }
        AppendDescriptor(page, overall);
        for (size_t k = 0; k < type.elementCount; ++k) {
            std::string version;
            // With 3 elements and versions {"0102"}, element 0 shows 0102 and elements 1 and 2
            // show four blanks. With no versions at all, each element gets a descriptor of length
            // 0.
            if (k < type.elementVersions.size() && !type.elementVersions[k].empty()) {
                version = VersionShown(type.elementVersions[k], type.followsFirmware);
            } else if (!type.elementVersions.empty()) {
                version = "    "; // same descriptor length, no digits
            }
            AppendDescriptor(page, version);
        }
    }
    PutPageHeader(page, 0x07, generation);
    return page;
}

Bytes Sep::VersionBuffer() const {
    Bytes buffer(VERSION_BUFFER_SIZE, 0);
    // Records beyond the 20th are left out, as they would run past the fixed buffer.
    size_t count = std::min(versionRecords.size(), MAX_VERSION_RECORDS);
    for (size_t k = 0; k < count; ++k) {
        // Record k starts at 4 + 8k and holds its component in byte 2 and its version in bytes
        // 4-7: record 1 starts at 12, its text at 16.
        uint8_t* record = &buffer[4 + 8 * k];
        record[0] = 0x10;
        record[2] = versionRecords[k].component;
        std::string version =
            VersionShown(versionRecords[k].version, versionRecords[k].followsFirmware);
        PutText(buffer, 4 + 8 * k + 4, 4, version, 0);
    }
    // The length covers the filled records only, 24 for three of them, though the buffer keeps its
    // full size.
    PutBE16(&buffer[2], static_cast<uint16_t>(8 * count));
    return buffer;
}

ScsiReply Sep::Respond(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    ScsiReply scripted;
    if (TableReply(command, scripted)) {
        return scripted;
    }
    switch (cdb[0]) {
    case OP_INQUIRY:
        // An INQUIRY for a VPD page, or one with another CDB length, leaves the switch and is
        // answered by ScsiDevice.
        if (cdb.size() == 6 && (cdb[1] & 0x01) == 0) {
            if (cdb[2] != 0) {
                return IllegalField();
            }
            Bytes data = StandardInquiry();
            PutText(data, 32, 4, firmware_.Revision(), ' ');
            if (enclosureServices) {
                // Bit 6 of byte 6 is EncServ, by which a host recognises a device with enclosure
                // services.
                data[6] |= 0x40;
            }
            return DataInReply(command, data, GetBE16(&cdb[3]));
        }
        break;
    case OP_RECEIVE_DIAGNOSTIC:
        // Bit 0 of byte 1 (PCV) must be set, as it makes the page code in byte 2 valid.
        if (cdb.size() != 6 || (cdb[1] & 0x01) == 0) {
            return IllegalField();
        }
        if (cdb[2] == 0x01) {
            return DataInReply(command, ConfigurationPage(), GetBE16(&cdb[3]));
        }
        if (cdb[2] == 0x07) {
            return DataInReply(command, ElementDescriptorPage(), GetBE16(&cdb[3]));
        }
        return IllegalField();
    case OP_READ_BUFFER: {
        // The size is tested first in this chain, and a wrong one returns below before the other
        // CDB bytes are read.
        bool offsetZero = cdb.size() == 10 && cdb[3] == 0 && cdb[4] == 0 && cdb[5] == 0;
        if (!offsetZero || (cdb[1] & 0x1F) != 0x01 || cdb[2] != 0xD0) {
            return IllegalField();
        }
        // A 3-byte allocation length: 00h 00h A4h asks for 164, the whole buffer.
        size_t allocation = (static_cast<size_t>(cdb[6]) << 16) | (cdb[7] << 8) | cdb[8];
        return DataInReply(command, VersionBuffer(), allocation);
    }
    case OP_WRITE_BUFFER: {
        // Both are taken before the write: the count to notice an activation, the revision as a
        // copy to fall back to. Comparing counts instead of revisions also notices an image that
        // carries the revision already running.
        unsigned activations = firmware_.Activations();
        const std::string running = firmware_.Revision();
        ScsiReply reply = firmware_.WriteBuffer(command);
        // An activation that installed an image: the last chunk of a
        // download that activates with it, or an activation of one held.
        const bool activated = firmware_.Activations() != activations;
        if (attentionAfterActivation && activated) {
            ScriptUnitAttention(1, 0x3F, 0x01);
        }
        if (activated) {
            // The reply to this command is already made, so the host still gets it; the absence
            // concerns what comes after.
            if (restart.leaves) {
                LeaveFor(restart.awayMilliseconds);
            }
            if (restart.fallsBack) {
                // The fall back comes before the hooks, so a hook that looks at the firmware finds
                // the state after it and not the one the download brought.
                firmware_.FallBackTo(running);
                KeepFirmwareChange();
            }
            for (const auto& hook : activationHooks_) {
                hook();
            }
        }
        return reply;
    }
    default:
        break;
    }
    return ScsiDevice::Respond(command);
}

const StructFields<Sep>& SepRestartFields() {
    // Given, an activation that installs an image makes the SEP leave for
    // that long (virtual milliseconds, or "forever"); `restart-at`
    // ("bus:target:lun"), behind a plain adapter, is where it comes back.
    static const StructFields<Sep> fields = StructFields<Sep>(FieldReading::Plain).Custom(
        "restart-at",
        [](const Sep& value, const Sep*, XmlElement& element, const char* attribute) {
            // Written only when set, so a description without the attribute stays without it.
            if (value.restart.moves) {
                element.Set(attribute, std::to_string(value.restart.bus) + ":" + std::to_string(value.restart.target) +
                                           ":" + std::to_string(value.restart.lun));
            }
        },
        [](const std::string& text, Sep& value, std::string& error, const char* attribute) {
            unsigned bus = 0, target = 0, lun = 0;
            char end = 0;
            // The trailing %c catches extra text: "0:4:0" converts 3 items, while "0:4:0x"
            // converts 4 and is refused. The values are read as unsigned and held to 255 before
            // the casts, and `value` is changed only after the whole text has passed.
            if (std::sscanf(text.c_str(), "%u:%u:%u%c", &bus, &target, &lun, &end) != 3 || bus > 255 ||
                target > 255 || lun > 255) {
                error = "'" + std::string(attribute) + "' must be bus:target:lun, not '" + text + "'";
                return false;
            }
            value.restart.moves = true;
            value.restart.bus = static_cast<uint8_t>(bus);
            value.restart.target = static_cast<uint8_t>(target);
            value.restart.lun = static_cast<uint8_t>(lun);
            return true;
        }).Custom(
        "restart-falls-back",
        [](const Sep& value, const Sep*, XmlElement& element, const char* attribute) {
            // "no" is the same as leaving the attribute out, so it is not written back.
            if (value.restart.fallsBack) {
                element.Set(attribute, "yes");
            }
        },
        [](const std::string& text, Sep& value, std::string& error, const char* attribute) {
            if (text != "yes" && text != "no") {
                error = "'" + std::string(attribute) + "' must be yes or no";
                return false;
            }
            value.restart.fallsBack = text == "yes";
            return true;
        }).Custom(
        "restart-away",
        [](const Sep& value, const Sep*, XmlElement& element, const char* attribute) {
            if (value.restart.leaves) {
                // A negative time stands for never coming back, and is written as the word instead
                // of a number.
                element.Set(attribute, value.restart.awayMilliseconds < 0
                                           ? std::string("forever")
                                           : std::to_string(value.restart.awayMilliseconds));
            }
        },
        [](const std::string& text, Sep& value, std::string& error, const char* attribute) {
            unsigned long long away = 0;
            value.restart.leaves = true;
            if (text == "forever") {
                value.restart.awayMilliseconds = kForever;
            } else if (!text.empty() && !ParsePlainNumber(text, 0x7FFFFFFFu, away)) {
                error = "bad number '" + text + "' in '" + attribute + "'";
                return false;
            } else {
                value.restart.awayMilliseconds = static_cast<int64_t>(away);
            }
            return true;
        });
    return fields;
}

const StructFields<Sep>& SepSettingsFields() {
    static const StructFields<Sep> fields =
        StructFields<Sep>(FieldReading::Plain)
            .Number("generation", &Sep::generation)
            .Flag("enclosure-services", &Sep::enclosureServices)
            .Flag("attention-after-activation", &Sep::attentionAfterActivation)
            // The WRITE BUFFER buffer ids its firmware store accepts.
            .Custom("buffer-ids",
                    [](const Sep& value, const Sep*, XmlElement& element, const char* attribute) {
                        // The ids live in the firmware store, not in a field of Sep, hence the
                        // custom pair. An empty list, which sets no ids, writes no attribute.
                        if (!value.Firmware().AcceptedBufferIds().empty()) {
                            element.Set(attribute, NumberList(value.Firmware().AcceptedBufferIds()));
                        }
                    },
                    [](const std::string& text, Sep& value, std::string& error, const char* attribute) {
                        std::vector<unsigned> ids;
                        if (!ParseDriveNumbers(text, 0x100, ids)) {
                            error = "bad drive list '" + text + "' in '" + attribute + "'";
                            return false;
                        }
                        value.Firmware().AcceptBufferIds(std::vector<uint8_t>(ids.begin(), ids.end()));
                        return true;
                    });
    return fields;
}

// The count says how many descriptors the element descriptor page gives the type; the version list
// may be shorter, and entries past the count are not shown.
const StructFields<SepElementType>& ElementTypeFields() {
    typedef SepElementType E;
    static const StructFields<E> fields = StructFields<E>(FieldReading::Plain)
                                              .HexNumber("type", &E::typeCode)
                                              .Required()
                                              .Always()
                                              .Number("count", &E::elementCount)
                                              .Always()
                                              .Text("overall-version", &E::overallVersion)
                                              .TextList("element-versions", &E::elementVersions,
                                                        std::numeric_limits<size_t>::max())
                                              .Flag("follows-firmware", &E::followsFirmware);
    return fields;
}

const StructFields<SepVersionRecord>& VersionRecordFields() {
    typedef SepVersionRecord V;
    static const StructFields<V> fields = StructFields<V>(FieldReading::Plain)
                                              .Number("component", &V::component)
                                              .Required()
                                              .Always()
                                              .Text("version", &V::version)
                                              .Required()
                                              .Always()
                                              .Flag("follows-firmware", &V::followsFirmware);
    return fields;
}

// The nested elements follow the order of the vectors, which has to survive because it decides the
// layout of the pages. The restart settings have a table of their own, SepRestartFields, and are
// not written here.
void WriteSepSettings(const Sep& sep, XmlElement& element) {
    SepSettingsFields().Write(sep, Sep(), element);
    WriteReplyTable(sep, element);
    for (const SepElementType& type : sep.elementTypes) {
        ElementTypeFields().Write(type, element.Add(XmlElement("element-type")));
    }
    for (const SepVersionRecord& record : sep.versionRecords) {
        VersionRecordFields().Write(record, element.Add(XmlElement("version-record")));
    }
}

// Prints the texts as configured, not the revision a host would see; a "*" marks those replaced by
// the running firmware. Type 7 with 2 elements, overall version 0100 and one element version 0101
// that follow the firmware gives "type=7x2:0100,0101*".
void Sep::Describe(std::ostream& out) const {
    out << " sep firmware='" << firmware_.Revision() << "' generation=" << generation
        << (enclosureServices ? " encserv" : "") << (attentionAfterActivation ? " attention-after-activation" : "")
        << " restart=" << restart.leaves << "/" << restart.awayMilliseconds << " buffers="
        << NumberList(firmware_.AcceptedBufferIds());
    for (const SepElementType& type : elementTypes) {
        out << " type=" << static_cast<int>(type.typeCode) << "x"
            << static_cast<int>(type.elementCount) << ":" << type.overallVersion;
        for (const std::string& version : type.elementVersions) {
            out << "," << version;
        }
        out << (type.followsFirmware ? "*" : "");
    }
    for (const SepVersionRecord& record : versionRecords) {
        out << " record=" << static_cast<int>(record.component) << ":" << record.version
            << (record.followsFirmware ? "*" : "");
    }
    DescribeTable(out);
}

} // namespace Sim
} // namespace Platform
