// The devices behind one controller or adapter, grouped by device kind
// (0 physical drive, 1 tape drive, 5 expander, 6 enclosure processor,
// 7 external array controller, other values CISS device types), with two
// views built on demand: all devices in kind order, and devices by device
// number (field 19).
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "platform/types.h"

#include <cstddef>
#include <string>

namespace Interface {
namespace SysMod {

typedef Common::list<std::string> NodeAddressList;
typedef Common::map<unsigned short, NodeAddressList> DeviceKindMap;

class ControllerDeviceMap : public DeviceKindMap {
public:
    typedef NodeAddressList::iterator NodeIterator;

    // Empty; discovery fills it.
    ControllerDeviceMap() = default;
    // Filled through the command cache (CachedPhysicalDeviceMap).
    explicit ControllerDeviceMap(const std::string& controllerNodeAddress);

    // Positions of a kind's list; an absent kind is inserted empty.
    NodeIterator BeginOfKind(unsigned short kind);
    NodeIterator EndOfKind(unsigned short kind);
    // 0 for an absent kind, which is not inserted.
    std::size_t CountOfKind(unsigned short kind) const;

    // The all-devices list (built by BeginAll when empty).
    NodeIterator BeginAll();
    NodeIterator EndAll();

    // The node stored for a device number (a later node in the all-devices
    // order wins), or the empty text.
    std::string NodeForKey(unsigned short number);

    // Makes sure a node for the number exists (array controllers only, see
    // ForwardCISSDeviceLookup), then answers NodeForKey.
    std::string FindDevice(const std::string& controllerNodeAddress, unsigned short number,
                           unsigned short kind);

    // The kind map itself (what the command cache stores).
    DeviceKindMap& Kinds() { return *this; }
    const DeviceKindMap& Kinds() const { return *this; }

    // Internal steps, public for the discovery functions that fill the map.
    DeviceKindMap::iterator FindKind(unsigned short kind);
    NodeAddressList& ListOfKind(unsigned short kind);
    DeviceKindMap::iterator InsertKind(unsigned short kind, const NodeAddressList& list);
    void BuildAllList();
    // Empties the kind map and both views.
    void ClearAll();

private:
    NodeAddressList all_;
    Common::map<unsigned short, std::string> numbers_;
};

// Node-address field accessors for the users of device maps, forwarded
// unchanged to those of the same name (sysmod/node_address.h).
namespace DeviceMapAccess {
Platform::BYTE GetNodeDeviceKind(const std::string& nodeAddress);
Platform::BYTE GetCsmiPortNumber(const std::string& nodeAddress);
std::string GetCsmiSasAddress(const std::string& nodeAddress);
Platform::BYTE GetCsmiPortNumberOfSecondField(const std::string& nodeAddress);
std::string GetProtocolAddressText(const std::string& nodeAddress);
} // namespace DeviceMapAccess

} // namespace SysMod
} // namespace Interface
