// Reads and checks the reserved information sector area a controller keeps
// on a drive it configured ("ZELN_RIS" signature, range word, CRC-32), so
// the creating controller's serial number and the drive's old box and bay
// can be shown. Construction does the whole read; it never fails, the
// outcome is IsValid().
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PhysicalDriveRISReader {
public:
    // The largest area read, in 512-byte blocks. The fields the reader uses
    // end below 24 KB; an area the identify record declares larger than
    // this (1 MiB) is not read and is not valid.
    static constexpr std::uint32_t MAX_AREA_BLOCKS = 2048;

    explicit PhysicalDriveRISReader(Core::Device& drive);
    ~PhysicalDriveRISReader();
    PhysicalDriveRISReader(const PhysicalDriveRISReader&) = delete;
    PhysicalDriveRISReader& operator=(const PhysicalDriveRISReader&) = delete;

    // The checks run again over the bytes read.
    bool IsValid() const;

    // Meaningful after IsValid() returned true. A field beyond the bytes
    // read gives the empty text or 0.
    std::string GetCreatingControllerSerialNumber() const;
    std::uint8_t GetCreatingControllerDriveBox() const;
    std::uint8_t GetCreatingControllerDriveBay() const;
    std::uint8_t GetCreatingControllerDriveIndex() const;

private:
    void Read();
    bool ReadSectorArea();

    bool valid = false;
    std::uint8_t index = 0;
    Common::shared_ptr<Core::Device> drive;
    Schema::PhysicalDrive* driveDevice = nullptr;
    Common::shared_ptr<Core::Device> controller;
    PhysicalDriveRecord identify;
    std::vector<std::uint8_t> area;
};
