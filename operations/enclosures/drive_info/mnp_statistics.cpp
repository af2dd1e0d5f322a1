#include "operations/enclosures/drive_info/mnp_statistics.h"

namespace Operations {

std::uint32_t MnpStatisticsParameter(std::uint16_t driveNumber) {
    return (static_cast<std::uint32_t>(driveNumber & 0xFFu) << 24) | 0x00000200u;
}

void ReadMnpStatistics(Core::DeviceOperation&, Common::shared_ptr<Core::Device>,
                       Schema::PhysicalDrive&, PhysicalDriveRecord) {}

} // namespace Operations
