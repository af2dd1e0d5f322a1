// Two sample machines beside the default one (platform/sim/builders/default_machine.h),
// each with a package that suits it (packages/mixed/, packages/large/; see
// docs/deployment.md). Every enclosure processor starts below the revision
// of its package (2.00) and above the minimum of its flash product.
//
// BuildMixedMachine: one adapter of every driver kind and every activation
// road of the enclosure-processor flash:
//   "\\.\Scsi0:"  array controller, four shelves and its own backplane SEP:
//                 shelf 0  two SEP-PRODUCT-06 (download, then activate:
//                          binary image; each leaves for 30 s after its
//                          activation and comes back),
//                 shelf 1  one SEP-PRODUCT-07 (download, then activate:
//                          S-record image; away 30 s likewise),
//                 shelf 2  one SEP-PRODUCT-02 (deferred: runs the image at
//                          the next power-on),
//                 shelf 3  one SEP-PRODUCT-01 (runs the image at once),
//                 box 0xFF one SEP-PRODUCT-01 (flashed with shelf 3's);
//   "\\.\Scsi1:"  CSMI host bus adapter, a cascade of three expanders with
//                 one SEP each: SEP-PRODUCT-03 (deferred, small chunks),
//                 SEP-PRODUCT-08 (download, then activate, S-record) and
//                 SEP-PRODUCT-01, and two disks behind each expander;
//   "\\.\Scsi2:"  NVMe, "\\.\Scsi3:" SCSI port (a disk and an ATA device),
//   "\\.\Scsi4:"  PQI (its controller, no enclosures, and a disk),
//   "\\.\Scsi5:"  SIS (a disk, no virtual SEP): none of them holds an
//                 enclosure processor.
// Every adapter is presented as a host shows it: driver services and PCI ids
// the adapter discovery knows, OS disks for the NVMe namespace, the
// SCSI-port disk and ATA device and the SIS disk.
//
// BuildLargeMachine(eighths), eighths 1, 2, 4 or 8 (8 is the whole: other
// values are taken as the nearest of these at or below, at least 1):
// `eighths` array controllers, each with eight shelves of two SEPs (even
// shelves SEP-PRODUCT-02, odd ones SEP-PRODUCT-01), an expander per shelf and
// its own backplane SEP (SEP-PRODUCT-01): 17 processors per controller; and
// 2 x `eighths` expander cascades four deep, each expander with one SEP
// (levels alternate SEP-PRODUCT-02 and SEP-PRODUCT-01) and four disks, four
// cascades per CSMI adapter: 200 processors in all for the whole machine
// (8 controllers, 4 adapters). Every copy of a part has its own path, device
// node, slot, PCI bus, serial numbers, WWIDs and SAS addresses.
//
// BuildPlainMachine: enclosure processors wherever the OS shows them, each
// below its package's 2.00 (packages/plain/):
//   "\\.\Scsi0:"  a PCI SAS adapter under a plain SCSI port driver: a disk
//                 at 0:0:0, SEP-PRODUCT-01 1.40 at 0:5:0, SEP-PRODUCT-20
//                 1.30 at 0:6:0;
//   "\\.\Scsi1:"  a virtual SCSI host (hardware id "ROOT\VASKSCSI", no PCI
//                 location): SEP-PRODUCT-02 1.50 at 1:2:0;
//   "\\.\Scsi2:"  a CSMI adapter with SEP-PRODUCT-01 1.30 straight on its
//                 phy 2 (SAS address 500A0B5E00020001), no expander.
//
// BuildPlainAdapterMachine(processors): one plain PCI adapter at
// "\\.\Scsi0:" with that many processors, 64 targets a bus (LUN 0),
// alternately SEP-PRODUCT-01 1.40 and SEP-PRODUCT-20 1.30.
//
// The machine alone keeps every part answering.
#pragma once

#include "platform/sim/machine.h"

#include <memory>

namespace Platform {
namespace Sim {

std::shared_ptr<Machine> BuildMixedMachine();
std::shared_ptr<Machine> BuildLargeMachine(unsigned eighths);
std::shared_ptr<Machine> BuildPlainMachine();
std::shared_ptr<Machine> BuildPlainAdapterMachine(unsigned processors);

// Enclosure processors of the large machine of that many eighths.
unsigned LargeMachineProcessors(unsigned eighths);

} // namespace Sim
} // namespace Platform
