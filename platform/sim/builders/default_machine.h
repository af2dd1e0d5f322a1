// The simulated machine the library runs against when no machine is given,
// with handles on the parts tests and tools act on.
//
// - "\\.\Scsi0:": an array controller reporting three boxes:
//     box 0  a shelf reporting its SEPs' product, serial "VKSHELF01", I/O
//            modules listed as SEPs
//            16 and 17 (listed mode), expander 32 listed;
//     box 1  a second box of the same serial "VKSHELF01" without a SEP list:
//            SEP 18 (box index 1) is found in box mode;
//     box 2  the internal "BP-8SFF" backplane with its backplane controller,
//            flashable through the flash pass-through (0x6C, byte 3 = 2);
//   and SEP 19 of box index 0xFF, which the controller itself lists; nine
//   drives and a tape (platform/sim/builders/default_machine_drives.h) and two
//   logical drives on two arrays with their OS disks
//   (platform/sim/builders/default_machine_arrays.h).
// - "\\.\Scsi1:": a CSMI host bus adapter with an expander on phy 0 (a SEP
//   and four drives), one cascaded below it (a SEP and four drives) and one
//   cascaded below that (a SEP flashed by download then activation).
// Every SEP runs a product the SEP flash tables know, at a revision that
// passes their minimum and lies below the sample package's 2.00. The controller's SEPs are ControllerSeps'
// (they restart after an activation as scripted there).
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/builders/machine_parts.h"
#include "platform/sim/adapters/sas_expander.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Platform {
namespace Sim {

// The controller's parts (platform/sim/builders/machine_parts.h): boxes, records, the
// SEP placements (restarts after an activation are scripted there), drives
// and tapes, the 0x6C routing (their carriers, box 2's backplane
// controller) and the NVRAMs. The controller's handlers keep them alive
// with the machine.
struct DefaultMachine : ControllerParts {
    std::shared_ptr<Machine> machine;
    std::shared_ptr<Adapter> controllerAdapter, hba;
    std::shared_ptr<ArrayController> controller;
    // The controller's special inquiries (0x92) of its drives and tape.
    std::shared_ptr<SpecialInquiries> inquiries;
    // The controller's logical-drive replies.
    std::shared_ptr<LogicalDriveReplies> logicalDrives;
    // SEPs behind the controller by device number; behind the adapter by
    // level (1 on the port, 2 and 3 cascaded).
    std::map<uint16_t, std::shared_ptr<Sep>> controllerSeps;
    std::map<unsigned, std::shared_ptr<Sep>> adapterSeps;
    std::vector<std::shared_ptr<SasExpander>> expanders;
};

DefaultMachine BuildDefaultMachine();

// A machine of `copies` copies of the default machine's two adapters, one
// after the other: copy c has the paths "\\.\Scsi<2c>:" and
// "\\.\Scsi<2c+1>:", its own device nodes, slots, PCI buses, serial numbers,
// WWIDs and SAS addresses (c in bytes 4 and 5); copy 0 is the default
// machine's without its logical drives, which no copy has. The machine alone
// keeps every part answering.
std::shared_ptr<Machine> BuildDefaultMachineCopies(unsigned copies);

} // namespace Sim
} // namespace Platform
