/*
 * Derives an adapter's identity from whichever identifying attributes it carries. The key is
 * rebuilt from the attributes at each call, and the comparison works on the two keys, so setting
 * or removing an attribute can change both. The presence of an attribute selects the rule, even
 * when its text is empty.
 */
#include "schema/host_bus_adapter.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "foundation/pair.h"
#include "schema/owner_keys.h"

#include <zlib.h>

namespace Schema {

HostBusAdapter::HostBusAdapter(const std::string& nodeAddress) : ConcreteSCSIDevice(nodeAddress) {
    SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
}

HostBusAdapter::HostBusAdapter(const HostBusAdapter& other)
    : CloneableInherit(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<HostBusAdapter>() {}

HostBusAdapter::~HostBusAdapter() = default;

bool HostBusAdapter::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    HostBusAdapter* adapter = dynamic_cast<HostBusAdapter*>(other.get());
    if (adapter == nullptr) {
        return false;
    }
    return HaveSameKey(*this, *adapter);
}

std::string HostBusAdapter::GetKey() const {
    std::string key = "HBA:";
    if (HasAttribute(ATTR_NAME_DEVICE_NODE_NAME)) {
        std::string name = GetAttributeText(ATTR_NAME_DEVICE_NODE_NAME);
        // The CRC is narrowed to 32 bits because uLong can be wider. For example, the name
        // "123456789" has CRC 0xCBF43926, so with channel "1" the key is "HBA:3421780262:1".
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()),
                          static_cast<uInt>(name.size()));
        key += Common::NumberToString<unsigned int>(static_cast<unsigned int>(crc));
        if (HasAttribute(ATTR_NAME_DEVICE_IDE_CHANNEL)) {
            key += ":" + GetAttributeText(ATTR_NAME_DEVICE_IDE_CHANNEL);
        }
        return key;
    }
    if (HasAttribute(ATTR_NAME_WWN_PORT)) {
        return key + GetAttributeText(ATTR_NAME_WWN_PORT);
    }
    if (HasAttribute(ATTR_NAME_SAS_ADDRESS)) {
        Common::list<Core::AttributeValue> addresses =
            GetAttribute(ATTR_NAME_SAS_ADDRESS).Get<Common::list<Core::AttributeValue>>();
        // An empty address list still ends the search: the key stays "HBA:" and the later rules
        // are not tried.
        if (!addresses.empty()) {
            key += addresses.Begin()->ToString();
        }
        return key;
    }
    const char* pci[] = {ATTR_NAME_PCI_DOMAIN, ATTR_NAME_PCI_BUS, ATTR_NAME_PCI_DEVICE};
    bool anyPci = HasAttribute(ATTR_NAME_PCI_FUNCTION);
    for (const char* name : pci) {
        anyPci = anyPci || HasAttribute(name);
    }
    if (anyPci) {
        // A missing part leaves no placeholder. Domain 0, bus 3 and function 1 without a device
        // give "HBA:0_3_1"; without the function the key ends in "_".
        for (const char* name : pci) {
            if (HasAttribute(name)) {
                key += GetAttributeText(name) + "_";
            }
        }
        if (HasAttribute(ATTR_NAME_PCI_FUNCTION)) {
            key += GetAttributeText(ATTR_NAME_PCI_FUNCTION);
        }
        return key;
    }
    const char* fallbacks[] = {ATTR_NAME_DEVICE_ID, ATTR_NAME_SUBSYSTEM_ID, ATTR_NAME_MARKETING_NAME};
    for (const char* name : fallbacks) {
        if (HasAttribute(name)) {
            return key + GetAttributeText(name);
        }
    }
    // The prefix already ends in a colon, so the full text is "HBA::Fallthru:".
    return key + ":Fallthru:";
}

void HostBusAdapter::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorHostBusAdapter>(*this, result, visitor);
}

} // namespace Schema
