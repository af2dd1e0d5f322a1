// Parts the built-in machines share (platform/sim/builders/default_machine.h,
// platform/sim/builders/sample_machines.h): an array controller's replies and the
// parts that answer behind it, a CSMI host bus adapter's node, and the
// identities they give their enclosure processors.
#pragma once

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/adapters/sas_expander.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

// An enclosure processor's identity: vendor "VASKSIM", the product (16
// characters) and the revision it starts with.
ScsiIdentity SepIdentityOf(const std::string& product, const std::string& revision);

// An expander phy with a device of `type` numbered `index` at 12 Gb/s, and
// one with nothing attached.
DrivePhySpec AttachedPhy(uint8_t type, uint16_t index);
DrivePhySpec DetachedPhy();

// The senses a working controller answers: the subsystem block (0x66),
// 0x64, the cache configuration status (0xC1, parameter 0, any unit:
// `WorkingCacheStatusReply`), surface analysis (0x70) and 0x72.
void AttachWorkingControllerSenses(ArrayController& controller);
Bytes WorkingCacheStatusReply();

// What controller discovery and the controller read ask of an array
// controller: identify (firmware "1.00", "0.90" behind it, multipath
// support, `enclosures` enclosures, `logicalDrives` configured logical
// drives) and the sense replies 0x66, 0x64, 0xC1 (a cache), 0x70 and 0x72.
// Answers the identify reply set, for a caller that adds drive maps to it.
Bytes SetControllerReplies(ArrayController& controller, uint8_t enclosures, uint8_t logicalDrives);

// The parts behind an array controller: box records (0x65), identify
// records (0x15), SEP placements, drives, the flash pass-through (0x6C,
// the drives' carriers attached) and the NVRAMs (0x46). The controller
// keeps them as its parts, so that the machine alone keeps them answering.
struct ControllerParts {
    std::shared_ptr<EnclosureBoxes> boxes;
    std::shared_ptr<PhysicalDriveRecords> records;
    std::shared_ptr<ControllerSeps> seps;
    std::shared_ptr<ControllerDrives> drives;
    std::shared_ptr<FlashPassThrough> flash;
    std::shared_ptr<ControllerNvram> nvram;
};
ControllerParts AttachControllerParts(Adapter& adapter, ArrayController& controller);

// A CSMI host bus adapter's node and driver report at the path.
struct CsmiAdapterNode {
    std::string path, instanceId, serialNumber;
    uint8_t pciBus = 0;
    uint32_t uiNumber = 0;
};
std::shared_ptr<Adapter> AddCsmiAdapter(Machine& machine, const CsmiAdapterNode& node);

// A disk behind a CSMI adapter: page list (00h, 80h, 83h), its own NAA and
// serial, READ CAPACITY(10).
void MakeAdapterDisk(ScsiDevice& disk, const SasAddress& address, const std::string& serial);

// A cascade of expanders below a CSMI host bus adapter's phy: level n + 1
// hangs on phy 12 of level n; each has a SEP on phy 0 (its unit serial
// number page the level's serial) and `disks` disks on the phys after it.
// The SAS addresses carry `number` in bytes 4 and 5 and the level (from 1)
// in byte 7: expanders 500A0B50.., SEPs 500A0B5E.., disks 500A0B D0 with
// the level in byte 6 and the disk in byte 7 (`MakeAdapterDisk`, serial
// "VKCD" [number "-"] level disk).
struct CascadeLevel {
    std::string product, revision, serial;
    unsigned disks = 4;
};
struct CascadeParts {
    std::vector<std::shared_ptr<SasExpander>> expanders; // from the top
    std::vector<std::shared_ptr<Sep>> seps;
};
CascadeParts AddExpanderCascade(Adapter& hba, uint8_t hbaPhy, unsigned number,
                                const std::vector<CascadeLevel>& levels);

} // namespace Sim
} // namespace Platform
