// The enclosure processor's diagnostic pages and version buffer, and the
// version texts of its components read from them.
//
// A version text lists the versions found, numbered: "(1) 1.23, (2) 1.24".
// Each version is the digits and "." of its four bytes; an empty one is
// skipped. The parsers add to the texts the command already holds.
#pragma once

#include "platform/types.h"
#include "sysmod/commands/scsi_command.h"

#include <string>

namespace Interface {
namespace SysMod {

constexpr Platform::DWORD ENCLOSURE_PAGE_LENGTH = 1032;
constexpr Platform::DWORD ENCLOSURE_VERSION_BUFFER_LENGTH = 164;

// Appends one numbered version to a version text.
void AppendVersion(std::string& text, unsigned short& count, const std::string& version);

// RECEIVE DIAGNOSTIC RESULTS of the configuration page (0x01) into a
// 1,032-byte buffer; the page length and generation code to host order.
class ReadEnclosureConfigurationDiagnosticPage : public ScsiCommand {
public:
    explicit ReadEnclosureConfigurationDiagnosticPage(Platform::BYTE* page) : page(page) {}
    bool Execute(SCSIDevice& device) override;

    // The product revision of the first enclosure descriptor (bytes 44-47).
    std::string ProductRevision() const;

private:
    Platform::BYTE* page;
};

// RECEIVE DIAGNOSTIC RESULTS of the element descriptor page (0x07) into a
// 1,032-byte buffer, with the same conversions, and the versions of the 22
// element types it describes.
class ReadEnclosureSubcomponentVersions2 : public ScsiCommand {
public:
    static constexpr int TYPE_COUNT = 22;

    explicit ReadEnclosureSubcomponentVersions2(Platform::BYTE* page) : page(page) {}
    bool Execute(SCSIDevice& device) override;

    // Reads the versions from the element descriptor page, given the
    // configuration page that lists the element counts (both as read by
    // their commands). Versions are taken from types 3, 4, 5, 6, 10, 12, 16,
    // 18 and 19: the overall descriptor's when it has text, else each
    // element's. Afterwards texts 6 and 12 stand in for each other when one
    // is empty.
    bool ParseVersions(const Platform::BYTE* configurationPage);

    std::string versions[TYPE_COUNT];

private:
    Platform::BYTE* page;
    unsigned short counts[TYPE_COUNT] = {};
};

// READ BUFFER mode 1, buffer 0xD0, into 164 bytes: 8-byte records from byte
// 4 (marker 0x10 at +0, component index at +2, version at +4 to +7).
class ReadEnclosureSubcomponentVersions : public ScsiCommand {
public:
    static constexpr int COMPONENT_COUNT = 7;

    explicit ReadEnclosureSubcomponentVersions(Platform::BYTE* reply) : reply(reply) {}
    bool Execute(SCSIDevice& device) override;

    // Walks the records while the marker is 0x10 (at most 20), adding each
    // version to the text of its component index (below 7).
    bool ParseVersions();

    std::string versions[COMPONENT_COUNT];

private:
    Platform::BYTE* reply;
    unsigned short counts[COMPONENT_COUNT] = {};
};

} // namespace SysMod
} // namespace Interface
