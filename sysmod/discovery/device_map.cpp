/*
 * Keeps node addresses in one list per device kind and answers by position, by count or by device
 * number. The kind lists, held in the base map, are the source; all_ is flattened from them on
 * first use and numbers_ is indexed from all_. Neither view notices a later change to the kind
 * lists, so a change must be followed by emptying both, as FindDevice and ClearAll do.
 */
#include "sysmod/discovery/device_map.h"

#include "foundation/conversions.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/node_address.h"

namespace Interface {
namespace SysMod {

ControllerDeviceMap::ControllerDeviceMap(const std::string& controllerNodeAddress) {
    std::string node = controllerNodeAddress;
    CachedPhysicalDeviceMap(node, *this);
}

DeviceKindMap::iterator ControllerDeviceMap::FindKind(unsigned short kind) {
    return Find(kind);
}

// Hands out a reference into the map, so what a caller appends lands in the stored list, also for
// a kind not met before.
NodeAddressList& ControllerDeviceMap::ListOfKind(unsigned short kind) {
    DeviceKindMap::iterator found = FindKind(kind);
    if (found == End()) {
        found = InsertKind(kind, NodeAddressList());
    }
    return found->second;
}

DeviceKindMap::iterator ControllerDeviceMap::InsertKind(unsigned short kind,
                                                        const NodeAddressList& list) {
    return Insert(kind, list).first;
}

ControllerDeviceMap::NodeIterator ControllerDeviceMap::BeginOfKind(unsigned short kind) {
    return ListOfKind(kind).Begin();
}

ControllerDeviceMap::NodeIterator ControllerDeviceMap::EndOfKind(unsigned short kind) {
    return ListOfKind(kind).End();
}

std::size_t ControllerDeviceMap::CountOfKind(unsigned short kind) const {
    DeviceKindMap::const_iterator found = FindReadOnly(kind);
    return found == End() ? 0 : found->second.Size();
}

void ControllerDeviceMap::BuildAllList() {
    // A filled list is taken as current; without this test a second call would append the nodes
    // again.
    if (!all_.empty()) {
        return;
    }
    for (const auto& entry : Kinds()) {
        for (const std::string& node : entry.second) {
            all_.PushBack(node);
        }
    }
}

ControllerDeviceMap::NodeIterator ControllerDeviceMap::BeginAll() {
    BuildAllList();
    return all_.Begin();
}

ControllerDeviceMap::NodeIterator ControllerDeviceMap::EndAll() {
    // Builds nothing itself, so BeginAll has to come first in a walk.
    return all_.End();
}

std::string ControllerDeviceMap::NodeForKey(unsigned short number) {
    if (numbers_.empty()) {
        BuildAllList();
        NodeAddressFields fields;
        for (const std::string& node : all_) {
            SplitNodeAddress(node, fields);
            // Starts at 0 for each node, so the number of the node before cannot carry over.
            std::uint16_t key = 0;
            Common::ParseDecimalUInt16(fields[NODE_FIELD_DEVICE_NUMBER], key);
            numbers_.Insert(key, node);
        }
    }
    auto found = numbers_.Find(number);
    return found == numbers_.End() ? std::string() : found->second;
}

std::string ControllerDeviceMap::FindDevice(const std::string& controllerNodeAddress,
                                            unsigned short number, unsigned short kind) {
    NodeAddressList& list = ListOfKind(kind);
    ForwardCISSDeviceLookup(controllerNodeAddress, number, kind, list);
    // Both views go, since numbers_ is rebuilt from all_: clearing numbers_ alone would index the
    // list as it was before the lookup.
    all_.Clear();
    numbers_.Clear();
    return NodeForKey(number);
}

void ControllerDeviceMap::ClearAll() {
    Clear();
    all_.Clear();
    numbers_.Clear();
}

namespace DeviceMapAccess {

Platform::BYTE GetNodeDeviceKind(const std::string& nodeAddress) {
    // The SysMod:: prefix is needed in these forwarders: the bare name would find the function
    // itself and recurse without end.
    return SysMod::GetNodeDeviceKind(nodeAddress);
}

Platform::BYTE GetCsmiPortNumber(const std::string& nodeAddress) {
    return SysMod::GetCsmiPortNumber(nodeAddress);
}

std::string GetCsmiSasAddress(const std::string& nodeAddress) {
    return SysMod::GetCsmiSasAddress(nodeAddress);
}

Platform::BYTE GetCsmiPortNumberOfSecondField(const std::string& nodeAddress) {
    return SysMod::GetCsmiPortNumberOfSecondField(nodeAddress);
}

std::string GetProtocolAddressText(const std::string& nodeAddress) {
    return SysMod::GetProtocolAddressText(nodeAddress);
}

} // namespace DeviceMapAccess

} // namespace SysMod
} // namespace Interface
