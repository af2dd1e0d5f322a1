// The Linux kernel's SCSI stack as the device back end (platform/devices/
// device_back_end.h), chosen by VASK_PLATFORM=linux (platform/process/
// load_settings.h). What it reads of sysfs is in platform/linux/sysfs.h.
//
// Device tree: the root, then one node per SCSI host, by number, with the
// storage-port interface "\\.\ScsiN:" (N the host's number). A host on a PCI
// function: instance id "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv\<address>&N",
// hardware ids "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv&REV_rr" (when the
// revision is known), "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv" and
// "PCI\VEN_vvvv&DEV_dddd" (subsystem device id first), the function's driver
// as service, location "PCI bus B, device D, function F", its slot as UI
// number when sysfs names one. A host with no PCI function (tcm_loop, iSCSI,
// virtio without PCI...): instance id "SCSI\HOST_<proc_name>\N", hardware id
// "SCSI\HOST_<proc_name>", proc_name as service, no location. Description
// "SCSI host N (<driver>)"; driver version the module's, when it tells one.
// The tree is made again when the set of hosts changes (a host number
// taken by another host counts: its entry's link or proc_name differ), and
// at each call while a host was skipped or read without its PCI function
// (a read that failed for a moment is tried again). When it is made,
// one line on standard error per host says it is reached as a plain
// adapter, and one per host skipped or read without its PCI function says
// why; each line once per process.
//
// Opening "\\.\ScsiN:" (any case) of a host sysfs lists gives its handle;
// nothing is opened then (a host with a kept device node, below, whose
// device is still there is listed: the kernel takes a host's devices away
// before the host). Its requests:
//   IOCTL_SCSI_PASS_THROUGH_DIRECT  SG_IO on the sg node of channel:target:
//     LUN = PathId:TargetId:Lun (platform/linux/pass_through.h), the node
//     "/dev/sgK" of the device's scsi_generic entry, opened at its first
//     request and used once the sg driver says it is that device (another
//     device's node, or no sg node: closed unused, with a line,
//     ERROR_DEVICE_NOT_CONNECTED), kept open by the handle, and by the
//     back end for later handles while the sg driver says its device is
//     still there (no
//     hang-up), at most 64 nodes, until the back end ends; a request
//     answered ERROR_DEVICE_NOT_CONNECTED drops the node it went to; a
//     device sysfs does not list: ERROR_DEVICE_NOT_CONNECTED; one it lists
//     without a node that may be opened, or a host whose devices cannot be
//     listed: ERROR_IO_DEVICE (a failure, no device said to be gone); an
//     open refused for lack of rights: ERROR_ACCESS_DENIED
//   IOCTL_SCSI_GET_INQUIRY_DATA     the host's devices (platform/linux/
//     inquiry_data.h), their INQUIRY data from sysfs, or by an INQUIRY on
//     the sg node when sysfs has none; a device whose data is not known so
//     is listed without it, one the listing cannot hold makes its bus
//     say a unit is missing (a line each); devices that cannot be listed:
//     ERROR_IO_DEVICE
//   IOCTL_SCSI_RESCAN_BUS           "- - -" written to the host's scan
//   anything else (the miniport requests of array controllers and CSMI
//     drivers, ATA pass-through, disk and volume requests)
//                                   ERROR_INVALID_FUNCTION, as the simulated
//                                   plain port driver answers it
// The handle's access is checked against the code's as on the simulated
// machine. There are no volumes and no disk interfaces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_back_end.h"

namespace Platform {
namespace Linux {

std::shared_ptr<DeviceBackEnd> MakeLinuxBackEnd();

// For a run's set-up check: every sg node of an enclosure processor
// (peripheral type 0x0D) that sysfs lists and that cannot be opened for
// reading and writing for lack of rights, one line each naming the node,
// the device's H:C:T:L and what is needed. Opens nothing else and keeps
// nothing open; writes no line of its own.
std::vector<std::string> EnclosureNodeAccessProblems();

} // namespace Linux
} // namespace Platform
