// The kind of a storage adapter, decided by the driver that serves it.
#pragma once

namespace Interface {
namespace SysMod {
namespace Discovery {

enum EnStorageAdapterType {
    STORAGE_ADAPTER_CISS = 0,       // CISS array controller
    STORAGE_ADAPTER_RESERVED = 1,   // never assigned
    STORAGE_ADAPTER_SIS = 2,        // SIS adapter ("REZARI" driver)
    STORAGE_ADAPTER_PQI = 3,        // PQI controller
    STORAGE_ADAPTER_BAD_DRIVER = 4, // a known array controller on an unexpected driver
    STORAGE_ADAPTER_CSMI_HBA = 5,   // CSMI host bus adapter
    STORAGE_ADAPTER_NVME = 6,       // NVMe device
    STORAGE_ADAPTER_OTHER = 9,      // any other adapter
};

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
