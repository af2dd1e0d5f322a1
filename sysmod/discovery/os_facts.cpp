#include "sysmod/discovery/storage_adapters.h"

namespace Interface {
namespace SysMod {
namespace Discovery {

bool IsAcpiCellSystem() {
    return false;
}

std::string ReadDriverFileVersion(const std::string& /*driverFileName*/, const std::string& version) {
    return version;
}

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
