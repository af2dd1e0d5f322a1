// The simulated machine the library runs against when no machine is given,
// with handles on the parts tests and tools act on.
//
// - "\\.\Scsi0:": an array controller reporting three boxes:
//     box 0  a shelf reporting its SEPs' product, serial "VKSHELF01", I/O
//            modules listed as SEPs
//            16 and 17 (listed mode), expander 32 listed;
//     box 1  a second box of the same serial "VKSHELF01" without a SEP list:
//            SEP 18 (box index 1) is found in box mode;
//     box 2  the internal "BP-8SFF" backplane with its backplane controller;
//   and SEP 19 of box index 0xFF, which the controller itself lists; its
//   drives and tape are default_machine_drives.h's.
// - "\\.\Scsi1:": a CSMI host bus adapter with an expander on phy 0 (a SEP
//   and four drives) and one cascaded below it (a SEP and four drives).
// Every SEP runs a product the SEP flash tables know, at a revision that
// passes their minimum and lies below the sample package's 2.00. The controller's SEPs are ControllerSeps'
// (they restart after an activation as scripted there).
#pragma once

#include "platform/sim/array_controller.h"
#include "platform/sim/controller/controller_drives.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/physical_drive_records.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/sas_expander.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Platform {
namespace Sim {

struct DefaultMachine {
    std::shared_ptr<Machine> machine;
    std::shared_ptr<Adapter> controllerAdapter, hba;
    std::shared_ptr<ArrayController> controller;
    std::shared_ptr<EnclosureBoxes> boxes;
    std::shared_ptr<PhysicalDriveRecords> records;
    std::shared_ptr<SpecialInquiries> inquiries;
    // The SEP placements (restarts after an activation are scripted here).
    // The controller's handlers keep the parts alive with the machine.
    std::shared_ptr<ControllerSeps> seps;
    // SEPs behind the controller by device number; behind the adapter by
    // level (1 on the port, 2 cascaded).
    std::map<uint16_t, std::shared_ptr<Sep>> controllerSeps;
    std::map<unsigned, std::shared_ptr<Sep>> adapterSeps;
    std::vector<std::shared_ptr<SasExpander>> expanders;
};

DefaultMachine BuildDefaultMachine();

} // namespace Sim
} // namespace Platform
