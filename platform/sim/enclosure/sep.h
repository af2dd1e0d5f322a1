// A simulated enclosure processor (SCSI peripheral type 0x0D).
//
// Answers, besides the commands of ScsiDevice:
//   INQUIRY (standard)  the identity, revision = the running firmware; with
//     `enclosureServices` byte 6 has the EncServ bit (40h), as a stand-alone
//     enclosure device's has
//   RECEIVE DIAGNOSTIC RESULTS (1Ch) with PCV set, page 01h (configuration)
//     or 07h (element descriptor), allocation length (bytes 3-4) within the
//     transfer length
//   READ BUFFER (3Ch) mode 01h, buffer D0h, offset 0: the version records
//   WRITE BUFFER (3Bh) to its firmware store (platform/sim/firmware)
// A reply set with SetReply comes before all of these.
//
// Any WRITE BUFFER that installs an image arms a unit attention 3Fh/01h for
// the next command when `attentionAfterActivation` is set.
// A WRITE BUFFER that installs an image (mode 07h's last chunk, or mode 0Fh)
// restarts the processor (with `restart.moves`, behind a plain adapter, at
// another address, Adapter::MoveScsiTarget): with
// `restart.leaves` it is gone (ScsiTarget::LeaveFor) for
// `restart.awayMilliseconds` of virtual time (kForever: it never returns),
// and then the activation hooks run (the controller-side record changes of
// platform/sim/controller/controller_seps.h).
// Anything else wrong in those CDBs: ILLEGAL REQUEST 24h.
//
// Configuration page: one enclosure descriptor of 40 bytes at byte 8 (its
// length byte 11 = 36; vendor 20-27, product 28-43, product revision 44-47 =
// the running firmware), then one 4-byte type descriptor header per element
// type (type code, element count, subenclosure 0, text length 0).
// Element descriptor page: from byte 8, per type, the overall descriptor
// (00 00, 16-bit text length, text) and one descriptor per element (same
// form); a version is a 4-byte text.
// Version buffer: 4-byte header (bytes 2-3 the length of the records), then
// 8-byte records: marker 10h, 0, component index, 0, the 4-byte version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/firmware/firmware_store.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

struct SepElementType {
    uint8_t typeCode = 0;
    uint8_t elementCount = 0;
    // Not empty: the overall descriptor carries this version.
    std::string overallVersion;
    // Per element (missing ones and an empty list: descriptors without text).
    std::vector<std::string> elementVersions;
    // The versions shown are the running firmware's revision.
    bool followsFirmware = false;
};

struct SepRestart {
    bool leaves = false;
    int64_t awayMilliseconds = 0;
    // Behind a plain adapter, it comes back at another bus, target and LUN
    // (a new device of the OS, its identity the same).
    bool moves = false;
    uint8_t bus = 0, target = 0, lun = 0;
    // Its new image does not start: it comes back running the one before.
    bool fallsBack = false;
};

struct SepVersionRecord {
    uint8_t component = 0;
    std::string version;
    bool followsFirmware = false;
};

class Sep : public ScsiDevice {
public:
    // The identity's revision is the firmware the SEP starts with.
    explicit Sep(ScsiIdentity identity = ScsiIdentity());

    std::vector<SepElementType> elementTypes;
    std::vector<SepVersionRecord> versionRecords;
    uint32_t generation = 0;
    // INQUIRY byte 6 shows enclosure services (a driver of the OS that binds
    // enclosure devices looks for it).
    bool enclosureServices = false;
    // After an activation that installed an image, the next command gets a
    // unit attention 3Fh/01h (microcode has been changed), as a processor
    // tells its initiators that it runs new firmware.
    bool attentionAfterActivation = false;
    SepRestart restart;

    // Runs after each activation that installed an image, in the order added.
    void OnActivation(std::function<void()> hook) { activationHooks_.push_back(std::move(hook)); }

    FirmwareStore& Firmware() { return firmware_; }
    const FirmwareStore& Firmware() const { return firmware_; }

    Bytes ConfigurationPage() const;
    Bytes ElementDescriptorPage() const;
    Bytes VersionBuffer() const;

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    std::string VersionShown(const std::string& version, bool followsFirmware) const;

    FirmwareStore firmware_;
    std::vector<std::function<void()>> activationHooks_;
};

template <class T> class StructFields;
// The fields of a SEP's description elements (docs/simulator.md): the
// `restart-away` of a <sep>; `generation`, `enclosure-services`,
// `attention-after-activation` and `buffer-ids` of a <sep> or
// <controller-sep>; <element-type> and
// <version-record>.
const StructFields<Sep>& SepRestartFields();
const StructFields<Sep>& SepSettingsFields();
const StructFields<SepElementType>& ElementTypeFields();
const StructFields<SepVersionRecord>& VersionRecordFields();

struct XmlElement;
// A SEP's own settings on its description element: `generation`,
// `enclosure-services`, `buffer-ids`, and children <reply>, <element-type>, <version-record>
// (docs/simulator.md). Its identity and restart belong to the element.
void WriteSepSettings(const Sep& sep, XmlElement& element);

// The reply data of a data-in command cut to the allocation length, or
// ILLEGAL REQUEST 24h when the allocation length exceeds what the host takes.
ScsiReply DataInReply(const ScsiCommand& command, Bytes data, size_t allocation);

} // namespace Sim
} // namespace Platform
