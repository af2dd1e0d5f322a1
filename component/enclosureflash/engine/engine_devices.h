// Small device helpers the engine's checks share: attribute texts, operation
// arguments with the engine's action tag, and a buffer's address as text.
#pragma once

#include "component/enclosureflash/result_reporting.h"
#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_queries.h"
#include "core/constants/attribute_names.h"
#include "foundation/shared_ptr.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace EngineDevices {

// The attribute's text, empty when absent.
inline std::string Text(const Common::shared_ptr<Core::Device>& device, const char* name) {
    return GetAttributeOrDefault(*device, name, "");
}

// Every device at or below start of that ATTR_NAME_TYPE, tree order.
inline Common::list<Common::shared_ptr<Core::Device>>
DevicesOfType(const Common::shared_ptr<Core::Device>& start, const char* type) {
    return FindDevices(start, Common::pair<std::string, Core::AttributeValue>(
                                  ATTR_NAME_TYPE, Core::AttributeValue(type)));
}

// An argument with the action tag every caller of the engine gives.
inline void AddTextArgument(Core::DeviceOperation& operation, const char* name,
                            const std::string& value) {
    operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, name, Core::AttributeValue(value));
}

// The address as unsigned 64-bit decimal text.
inline std::string AddressText(const void* address) {
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIu64,
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

} // namespace EngineDevices
