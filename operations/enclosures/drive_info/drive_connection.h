// Where and how a physical drive is connected: its connector and port modes
// against the controller's ports, its port, box and bay, its redundant paths
// and the multi-domain status. (Whether the operating system sees the drive
// is ReadPhysicalDriveInfo::ReadDriveExposure.)
//
// None of these steps removes an attribute: one that a visit no longer writes
// keeps the value of an earlier visit.
#pragma once

#include "operations/enclosures/drive_info/drive_visit.h"

namespace Operations {
namespace DriveInfo {

// ATTR_VALUE_PORT_MODE_* of a connector mode (3 and above: UNKNOWN).
const char* PortModeText(unsigned connectorMode);

// Only on a controller with HBA mixed-mode support: the drive's port mode,
// its four connector phys, whether the controller ports behind them (found
// below the array controller by connection number) run the same mode, the
// HBA drive types those ports imply, and dual domain (two connector phys or
// more).
void PublishConnectorAndPortModes(DriveVisit& visit);

// ATTR_NAME_PORT from the long box connector name, the long connector name of
// the active path, or the physical port; ATTR_NAME_BOX and ATTR_NAME_BAY.
// An active path number of 8 or more names no long connector: the physical
// port is used.
void PublishPortBoxBay(DriveVisit& visit);

// On a multi-path controller: the path list, the active path, the path count
// and the first four present paths as "port:box:bay". Nothing without an
// owning controller or without an array controller below it.
void PublishMultiPath(DriveVisit& visit);

// ATTR_NAME_MULTI_DOMAIN_STATUS when a redundant path is present.
void PublishMultiDomainStatus(DriveVisit& visit);

} // namespace DriveInfo
} // namespace Operations
