#include "operations/enclosures/drive_info/ris_reader.h"

PhysicalDriveRISReader::PhysicalDriveRISReader(Core::Device&) {}

PhysicalDriveRISReader::~PhysicalDriveRISReader() = default;

bool PhysicalDriveRISReader::IsValid() const {
    return false;
}

std::string PhysicalDriveRISReader::GetCreatingControllerSerialNumber() const {
    return std::string();
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveBox() const {
    return 0;
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveBay() const {
    return 0;
}

std::uint8_t PhysicalDriveRISReader::GetCreatingControllerDriveIndex() const {
    return index;
}

void PhysicalDriveRISReader::Read() {}

bool PhysicalDriveRISReader::ReadSectorArea() {
    return false;
}
