// A small device tree for the engine's checks: typed nodes (controller,
// adapter, enclosure, SEP, drive) with attributes, and stand-in flash
// operations that record what the engine asked and answer as scripted. The
// SEP flash stand-in works like the serial flash loop: one processor after the
// other, a download delay each on the platform clock, the stop request polled
// before each processor, the new revision written on success.
#pragma once

#include "core/attributes/capability.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/devices/mod_root.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/cloneable.h"
#include "foundation/list.h"
#include "operations/flash/flash_stop_request.h"
#include "platform/threads/clock.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace EngineTest {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

class Node;

class VisitorNode {
public:
    virtual ~VisitorNode() = default;
    virtual Core::OperationReturn visit(Node& device) = 0;
};

class Node : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Node>,
             public DeviceOperationRegistry<Node> {
public:
    Node(const std::string& type, const std::string& name) : name(name) {
        SetAttribute(Attribute(ATTR_NAME_TYPE, Core::AttributeValue(type)));
    }
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        Node* node = dynamic_cast<Node*>(other.get());
        return node != nullptr && node->name == name;
    }
    std::string GetKey() const override { return name; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        if (VisitorNode* own = dynamic_cast<VisitorNode*>(&visitor)) {
            result = own->visit(*this);
        }
    }
    void Set(const char* attribute, const std::string& value) {
        SetAttribute(Attribute(attribute, Core::AttributeValue(value)));
    }

    std::string name;
    std::set<std::string> offers;  // operation names this node offers
    std::string refusal = ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE; // the reason of those it does not
    uint32_t downloadMs = 0;       // SEP: virtual time its download takes
    std::string failCode;          // SEP: failure code of its flash (empty: success)
    std::string failAsc;           // SEP: sense code of its failure
    bool pukaCapable = false;      // controller
};

// Offered where the node lists the operation.
class OffersFilter : public Core::Filter {
public:
    explicit OffersFilter(const std::string& operation) : operation_(operation) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        Node* node = dynamic_cast<Node*>(device.get());
        if (node == nullptr || node->offers.count(operation_) == 0) {
            SetUnavailableReason(verdict, node == nullptr ? ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE
                                                          : node->refusal.c_str());
        }
        return verdict;
    }

private:
    std::string operation_;
};

// What one perform was given.
struct Call {
    std::string device;
    std::vector<std::string> uniqueIds;
    std::map<std::string, std::string> arguments; // the last value of each name
    std::string image;                           // the bytes at the buffer address
};

class StandIn : public Core::DeviceOperation, public VisitorNode {
public:
    explicit StandIn(const std::string& name) : Core::DeviceOperation(7), name_(name) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return name_; }
    int32_t GetKind() const override { return KIND_WRITE; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override {
        return Common::shared_ptr<Core::Filter>(new OffersFilter(name_));
    }

    Core::OperationReturn visit(Node& device) override {
        Call call;
        call.device = device.name;
        for (auto it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
            const std::string name = it->second.first;
            const std::string value = it->second.second.ToString();
            call.arguments[name] = value;
            if (name == ATTR_NAME_UNIQUE_ID) {
                call.uniqueIds.push_back(value);
            }
        }
        if (HasArgument(ATTR_NAME_BUFFER_ADDRESS) && HasArgument(ATTR_NAME_BUFFER_SIZE)) {
            const char* address = reinterpret_cast<const char*>(
                static_cast<uintptr_t>(std::stoull(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS))));
            call.image.assign(address, std::stoul(GetArgumentText(ATTR_NAME_BUFFER_SIZE)));
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(call);
        }
        return Answer(device, call);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    std::string status = ATTR_VALUE_STATUS_SUCCESS; // the answer of a plain stand-in
    bool offersPukaCapability = false;

protected:
    virtual Core::OperationReturn Answer(Node& device, const Call& call) {
        Core::OperationReturn result(status);
        if (name_ == OPERATION_WRITE_FLASH_FBWC && call.image.empty() &&
            !HasArgument(ATTR_NAME_BUFFER_SIZE)) {
            result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_MISSING);
        }
        (void)device;
        return result;
    }

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override {
        Common::shared_ptr<Core::Capability> root(new Core::Capability());
        Node* node = dynamic_cast<Node*>(device.get());
        if (node != nullptr && node->pukaCapable) {
            Common::shared_ptr<Core::Capability> puka(new CapabilityClass(
                Core::AttributeValue(ATTR_NAME_PUKA), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
                Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
                Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
                Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
            Core::CapabilityPublisher::PublishCapability(*root, puka);
        }
        return root;
    }

    std::string name_;
    std::mutex lock;
    std::vector<Call> calls;
};

// The serial SEP flash: processors in argument order, each downloading for
// its delay; a stop request is honoured before each processor.
class SepFlashStandIn : public StandIn {
public:
    SepFlashStandIn() : StandIn(OPERATION_WRITE_FLASH_SEP_FIRMWARE) {}
    std::vector<std::string> started; // unique ids, in order
    // Runs after each perform, on the worker (e.g. a tree change that a
    // re-read after the flash would make).
    std::function<void()> afterPerform;
    // Runs on the worker as each processor's download starts (e.g. a signal
    // arriving during it).
    std::function<void(const std::string& uniqueId)> onStart;

protected:
    Core::OperationReturn Answer(Node& device, const Call& call) override {
        Common::list<Core::OperationReturn> failures;
        Common::list<Common::shared_ptr<Core::Device>> seps = FindDevices(
            device.GetSharedThis(), Attribute(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_SEP)));
        for (const std::string& uniqueId : call.uniqueIds) {
            if (Operations::IsFlashStopRequested()) {
                failures.PushBack(Operations::MakeNotStartedResult(uniqueId));
                continue;
            }
            Node* sep = nullptr;
            for (auto it = seps.Begin(); it != seps.End(); ++it) {
                if ((*it)->GetAttributeText(ATTR_NAME_UNIQUE_ID) == uniqueId) {
                    sep = dynamic_cast<Node*>(it->get());
                }
            }
            if (sep == nullptr) {
                return Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                started.push_back(uniqueId);
            }
            if (onStart) {
                onStart(uniqueId);
            }
            Platform::Sleep(sep->downloadMs);
            if (!sep->failCode.empty()) {
                Core::OperationReturn failed(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
                failed.SetAttribute(Attribute(ATTR_NAME_ADDITIONAL_STATUS, Core::AttributeValue(sep->failCode)));
                if (!sep->failAsc.empty()) {
                    failed.SetAttribute(Attribute(ATTR_NAME_SCSI_ASC, Core::AttributeValue(sep->failAsc)));
                }
                failures.PushBack(failed);
                continue;
            }
            sep->Set(ATTR_NAME_FIRMWARE_REVISION, call.image);
        }
        if (afterPerform) {
            afterPerform();
        }
        if (failures.Size() == 0) {
            return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
        }
        Core::OperationReturn result(ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
        result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(failures)));
        return result;
    }
};

} // namespace EngineTest
