// The deferred-update image builder of a physical drive behind an array
// controller: the drive's model, firmware revision (trimmed, at most four
// characters; also the component version), serial number, the minimum engine
// version by interface ("0102" SATA, "0101" SAS), and the drive's list:
// the generic one, then in modes 5 and 7 a reset step chosen by the drive's
// microcode activation, then Sleep 2000, START STOP UNIT and TEST UNIT READY.
//
// The reset step: an SPC-4 drive (standard INQUIRY VERSION 6) with a SATA
// interface or ACTIVATE_MICROCODE 1 (Extended INQUIRY page, byte 4 bits 7-6)
// gets none; ACTIVATE_MICROCODE 2 a BusDeviceReset; any other value, an
// unreadable page or no interface attribute Sleep 10000 and BusDeviceReset.
// A failed INQUIRY or another version adds nothing. These two commands have
// results of their own and are never reported.
#pragma once

#include "operations/flash/deferred/cinder.h"
#include "operations/flash/deferred/deferred_update_operations.h"

#include <string>

class Operations::PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder : public Cinder {
public:
    // The held drive's attribute, empty when it lacks it.
    std::string GetAttributeText(const std::string& name);

protected:
    void BuildInstructions(const void* payload, uint32_t size, uint8_t mode, bool flag,
                           uint32_t transferSize) override;
    std::string GetDeviceModel() override;
    std::string GetDeviceFirmwareRevision() override;
    std::string GetDeviceSerialNumber() override;
    std::string GetMinimumEngineVersion() override;

private:
    void AddResetStep();
};
