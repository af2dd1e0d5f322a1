// Device replies to every sender on the mixed sample machine
// (platform/sim/builders/sample_machines.h: an adapter of every driver kind and every
// activation road of the processor flash): the input is the reply script of
// a fresh mixed machine, and the component runs as the host runs it
// (fuzz/host_run.h): the install-status query and one Install of the mixed
// package (packages/mixed/).
//
// The machine presents its adapters as a host shows them, so discovery
// reaches the array controller (controller commands, its drives, enclosures
// and processors), the CSMI adapter (driver, controller and phy queries, SMP
// to its expanders, SSP to its disks and processors), the NVMe adapter (NVMe
// pass-through, SCSI through the namespace's OS disk), the SIS adapter (its
// queries and the virtual-processor probe) and the SCSI-port and SIS disks
// (SCSI pass-through through their OS disks); the ATA device's OS disk
// answers the OS queries but refuses ATA pass-through (the simulated OS
// disks carry SCSI only). The PQI adapter holds a disk but no controller and
// stays a plain adapter (docs/simulator.md, "The sample machines").
#include "fuzz/fuzz_support.h"
#include "fuzz/host_run.h"

#include "platform/sim/builders/sample_machines.h"

VASK_FUZZ_TARGET(device_replies_mixed) {
    static const VaskFuzz::HostMachine machine{&Platform::Sim::BuildMixedMachine, VASK_SAMPLE_PACKAGES "/mixed", 9};
    return VaskFuzz::RunDeviceReplies(machine, data, size);
}
