// The operation table: for every operation class, the name its GetName
// returns, its kind, the visitor interfaces it derives from (in base order),
// whether it derives from Core::CapabilityPublisher and the pass mask it gives
// Core::DeviceOperation (7, 15 or 0). Operation classes take their name, kind
// and mask from their row, and the tests hold each class to it.
#pragma once

#include "core/constants/operation_names.h"
#include "core/device_operation.h"

#include <cstdint>

namespace Schema {

struct OperationClassRow {
    const char* name;
    int32_t kind;
    const char* visitors; // comma-separated visitor interfaces, "" for none
    bool capabilityPublisher;
    int32_t passMask;
};

namespace OperationTable {

constexpr OperationClassRow DiscoverArrayController = {
    OPERATION_DISCOVER_ARRAY_CONTROLLERS, Core::DeviceOperation::KIND_DISCOVER, "ModRoot", false, 7};

constexpr OperationClassRow DiscoverHostBusAdapter = {
    OPERATION_DISCOVER_HOST_BUS_ADAPTERS, Core::DeviceOperation::KIND_DISCOVER, "ModRoot", false, 7};

constexpr OperationClassRow ReadArrayControllerInfo = {
    OPERATION_READ_ARRAY_CONTROLLER_INFO, Core::DeviceOperation::KIND_READ, "ArrayController", true,
    15};

constexpr OperationClassRow ReadArrayControllerBootableStatus = {
    OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS, Core::DeviceOperation::KIND_READ,
    "ArrayController", false, 15};

} // namespace OperationTable

} // namespace Schema
