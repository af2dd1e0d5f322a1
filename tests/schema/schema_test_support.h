// Small helpers of the schema tests: a plain child device of a given type,
// node addresses, and identify / feature-page replies written at literal
// byte offsets.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/mod_root.h"
#include "dictionary/records.h"
#include "foundation/cloneable.h"
#include "foundation/copy_ptr.h"
#include "foundation/pair.h"
#include "sysmod/node_address.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace SchemaTests {

// A device that is nothing but its type and a name (its key).
class TypedDevice : public Common::CloneableInherit<Core::DeviceComposite,
                                                    Common::shared_ptr<Core::Device>, TypedDevice>,
                    public DeviceOperationRegistry<TypedDevice> {
public:
    TypedDevice(const std::string& type, const std::string& name) : name(name) {
        SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, type));
    }
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        TypedDevice* typed = dynamic_cast<TypedDevice*>(other.get());
        return typed != nullptr && typed->name == name;
    }
    std::string GetKey() const override { return name; }
    void AcceptOperation(Core::OperationReturn&, Core::VisitorDevice&) override {}

private:
    std::string name;
};

// A fresh root device to publish under.
inline Common::shared_ptr<Core::Device> NewRoot() {
    return (new Schema::ModRoot())->GetSharedThis();
}

inline std::string NodeWithDeviceNumber(const std::string& instance, const std::string& number,
                                        const std::string& protocolAddress) {
    Interface::SysMod::NodeAddressFields fields;
    fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = instance;
    fields[Interface::SysMod::NODE_FIELD_DEVICE_NUMBER] = number;
    fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = protocolAddress;
    return Interface::SysMod::JoinNodeAddress(fields);
}

template <class Record> void Put8(Common::copy_ptr<Record>& buffer, std::size_t offset, uint8_t value) {
    buffer.Bytes()[offset] = value;
}
template <class Record>
void Put16(Common::copy_ptr<Record>& buffer, std::size_t offset, uint16_t value) {
    buffer.Bytes()[offset] = static_cast<uint8_t>(value);
    buffer.Bytes()[offset + 1] = static_cast<uint8_t>(value >> 8);
}
template <class Record>
void Put32(Common::copy_ptr<Record>& buffer, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        buffer.Bytes()[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// An identify reply: dwYetMoreControllerFlags (184), dwFixedStructureLength
// (240), bCurrentControllerMode (292).
inline Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> Identify(uint32_t moreFlags,
                                                                  uint32_t fixedLength,
                                                                  uint8_t mode) {
    Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER> reply;
    Put32(reply, 184, moreFlags);
    Put32(reply, 240, fixedLength);
    Put8(reply, 292, mode);
    return reply;
}

// A feature-page reply: wTotalLength (2), then records {page, sub-page,
// u16 length, data} appended by AddRecord.
class FeaturePages {
public:
    explicit FeaturePages(uint16_t totalLength) { Put16(buffer, 2, totalLength); }
    // Returns the record's offset.
    std::size_t AddRecord(uint8_t page, uint8_t subPage, uint16_t length) {
        std::size_t at = next;
        Put8(buffer, at, page);
        Put8(buffer, at + 1, subPage);
        Put16(buffer, at + 2, length);
        next += 4u + length;
        return at;
    }
    Common::copy_ptr<Dictionary::SENSE_FEATURE> buffer;
    std::size_t next = 4;
};

} // namespace SchemaTests
