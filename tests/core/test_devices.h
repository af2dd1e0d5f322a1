// Small device classes and operations for testing the device core, built the
// way the real device classes are: each class has its visitor interface, its
// class-wide operation list (DeviceOperationRegistry) and an AcceptOperation
// that casts the visitor to its own interface.
//
//   Widget  - a composite; identity `id`, class data `state` (copied by
//             UpdateFrom, which first clears the attributes when
//             clearsOnUpdate is set); key "W:" + id; visited by
//             VisitorWidget; MarkDeleted sets the deleted flag.
//   Gadget  - a composite; identity `id`; key "G:" + id; VisitorGadget.
//   Leaf    - a plain (non-composite) device; key "L:" + id; visited by no
//             operation.
//
// Operations: Probe (visits widgets and optionally gadgets, records what it
// saw, answers a chosen status, may advance the virtual clock, and is refused
// by its filter while refusalReason is set), Discoverer (publishes the
// children scripted for each parent key) and NamedOperation (a bare
// operation of a given name, kind and pass bits, for the registration
// tables). Class-wide lists are process-wide: a test that
// fills one clears it (GetOperationList()->Clear()).
#pragma once

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_composite.h"
#include "core/operations/device_operation.h"
#include "core/operations/device_operation_creator.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/operations/operation_return.h"
#include "core/enumeration/reenumerate_context.h"
#include "core/devices/visitor_device.h"
#include "foundation/cloneable.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"
#include "foundation/time.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CoreTest {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

class Widget;
class Gadget;

class VisitorWidget {
public:
    virtual ~VisitorWidget() = default;
    virtual Core::OperationReturn visit(Widget& device) = 0;
};

class VisitorGadget {
public:
    virtual ~VisitorGadget() = default;
    virtual Core::OperationReturn visit(Gadget& device) = 0;
};

class Widget : public Common::CloneableInherit<Core::DeviceComposite,
                                               Common::shared_ptr<Core::Device>, Widget>,
               public DeviceOperationRegistry<Widget> {
public:
    explicit Widget(const std::string& widgetId, const std::string& widgetState = std::string())
        : id(widgetId), state(widgetState) {}

    static Common::shared_ptr<Widget> Make(const std::string& id,
                                           const std::string& state = std::string()) {
        return Common::shared_ptr<Widget>(new Widget(id, state));
    }

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        Widget* widget = dynamic_cast<Widget*>(other.get());
        return widget != nullptr && widget->id == id;
    }
    void UpdateFrom(Common::shared_ptr<Core::Device> device) override {
        Widget* widget = dynamic_cast<Widget*>(device.get());
        if (widget != nullptr) {
            if (clearsOnUpdate) {
                ClearAttributes(); // as classes do that take the new attributes whole
            }
            state = widget->state;
            ++updates;
        }
    }
    std::string GetKey() const override { return "W:" + id; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        VisitorWidget* own = dynamic_cast<VisitorWidget*>(&visitor);
        if (own != nullptr) {
            result = own->visit(*this);
        }
    }

    // Marks the device deleted, as a rediscovery does before the parent's
    // discover operations run.
    void MarkDeleted() { deleted_ = true; }

    std::string id;
    std::string state;
    int updates = 0;
    bool clearsOnUpdate = false;
};

class Gadget : public Common::CloneableInherit<Core::DeviceComposite,
                                               Common::shared_ptr<Core::Device>, Gadget>,
               public DeviceOperationRegistry<Gadget> {
public:
    explicit Gadget(const std::string& gadgetId) : id(gadgetId) {}

    static Common::shared_ptr<Gadget> Make(const std::string& id) {
        return Common::shared_ptr<Gadget>(new Gadget(id));
    }

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        Gadget* gadget = dynamic_cast<Gadget*>(other.get());
        return gadget != nullptr && gadget->id == id;
    }
    std::string GetKey() const override { return "G:" + id; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        VisitorGadget* own = dynamic_cast<VisitorGadget*>(&visitor);
        if (own != nullptr) {
            result = own->visit(*this);
        }
    }

    std::string id;
};

// A plain device: no children, no visitor, the base IsSameDevice (true).
class Leaf : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, Leaf> {
public:
    explicit Leaf(const std::string& leafId) : id(leafId) {}

    static Common::shared_ptr<Leaf> Make(const std::string& id) {
        return Common::shared_ptr<Leaf>(new Leaf(id));
    }

    std::string GetKey() const override { return "L:" + id; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice&) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }

    std::string id;
};

// A filter that allows, or refuses with a reason and a comment; counts its
// verdicts.
class ScriptedFilter : public Core::Filter {
public:
    ScriptedFilter(const std::string& refusalReason, const std::string& refusalComment, int* count)
        : reason(refusalReason), comment(refusalComment), applied(count) {}

    Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override {
        if (applied != nullptr) {
            ++*applied;
        }
        Core::FilterReturn verdict;
        if (!reason.empty()) {
            SetUnavailableReason(verdict, reason.c_str());
            if (!comment.empty()) {
                SetUnavailableComment(verdict, comment.c_str());
            }
        }
        return verdict;
    }

private:
    std::string reason;
    std::string comment;
    int* applied;
};

// Visits widgets (and gadgets when asked), recording each visit.
class Probe : public Core::DeviceOperation, public VisitorWidget, public VisitorGadget {
public:
    explicit Probe(const std::string& operationName = "OPERATION_TEST_PROBE",
                   int32_t operationKind = Core::DeviceOperation::KIND_READ, int32_t passes = 7)
        : Core::DeviceOperation(passes), name(operationName), kind(operationKind) {}

    using Core::DeviceOperation::visit;

    std::string GetName() const override { return name; }
    int32_t GetKind() const override { return kind; }

    Core::OperationReturn visit(Widget& device) override { return Record(device); }
    Core::OperationReturn visit(Gadget& device) override {
        if (!visitsGadgets) {
            return Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        }
        return Record(device);
    }

    // Refused by its filter while refusalReason is not empty.
    Common::shared_ptr<Core::Filter> pFilterImpl() override {
        return Common::shared_ptr<Core::Filter>(
            new ScriptedFilter(refusalReason, refusalComment, &filterCount));
    }

    // What the next visits answer and do.
    std::string status = ATTR_VALUE_STATUS_SUCCESS;
    std::string refusalReason;
    std::string refusalComment;
    int filterCount = 0;
    uint32_t advanceMilliseconds = 0;
    bool visitsGadgets = false;

    // What the visits saw.
    std::vector<std::string> visitedKeys;
    std::vector<std::string> argumentTexts; // the first ATTR_NAME_UNIQUE_ID argument of each visit
    std::vector<int32_t> contextPhases;     // -1 without a context

private:
    Core::OperationReturn Record(Core::Device& device) {
        visitedKeys.push_back(device.GetKey());
        argumentTexts.push_back(GetArgumentText(ATTR_NAME_UNIQUE_ID));
        Common::shared_ptr<ReenumerateContext> context = GetContext();
        contextPhases.push_back(context ? context->GetPhase() : -1);
        if (advanceMilliseconds != 0) {
            Common::SleepMilliseconds(advanceMilliseconds);
        }
        Core::OperationReturn result(status);
        result.SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "probed " + device.GetKey()));
        return result;
    }

    std::string name;
    int32_t kind;
};

// A discover operation: on a widget or gadget whose key is scripted, it
// publishes a new device for each scripted child key ("W:<id>" makes a
// Widget, "G:<id>" a Gadget, with a scripted ATTR_NAME_TYPE when given), as
// discovery publishes what it finds.
class Discoverer : public Core::DeviceOperation, public VisitorWidget, public VisitorGadget {
public:
    explicit Discoverer(const std::string& operationName = "OPERATION_TEST_DISCOVER",
                        int32_t passes = 7)
        : Core::DeviceOperation(passes), name(operationName) {}

    using Core::DeviceOperation::visit;

    std::string GetName() const override { return name; }
    int32_t GetKind() const override { return Core::DeviceOperation::KIND_DISCOVER; }

    Core::OperationReturn visit(Widget& device) override { return PublishFound(device); }
    Core::OperationReturn visit(Gadget& device) override { return PublishFound(device); }

    // Parent key -> keys of the children found there.
    std::map<std::string, std::vector<std::string>> children;
    // Child key -> the ATTR_NAME_TYPE the new device carries (none when
    // absent).
    std::map<std::string, std::string> types;
    std::vector<std::string> visitedKeys;
    std::vector<std::string> sourceIds; // the context's source device id at each visit

private:
    Core::OperationReturn PublishFound(Core::Device& device) {
        visitedKeys.push_back(device.GetKey());
        Common::shared_ptr<ReenumerateContext> context = GetContext();
        sourceIds.push_back(context ? context->GetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID)
                                    : std::string("-"));
        const std::vector<std::string>& found = children[device.GetKey()];
        for (const std::string& key : found) {
            Common::shared_ptr<Core::Device> child;
            if (key.compare(0, 2, "G:") == 0) {
                child = Gadget::Make(key.substr(2));
            } else {
                child = Widget::Make(key.substr(2));
            }
            std::map<std::string, std::string>::const_iterator type = types.find(key);
            if (type != types.end()) {
                child->SetAttribute(Attribute(ATTR_NAME_TYPE, type->second));
            }
            Core::DevicePublisher::Publish(device, child);
        }
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }

    std::string name;
};

// A bare operation that visits nothing.
class NamedOperation : public Core::DeviceOperation {
public:
    explicit NamedOperation(const std::string& operationName,
                            int32_t operationKind = Core::DeviceOperation::KIND_READ,
                            int32_t passes = 7)
        : Core::DeviceOperation(passes), name(operationName), kind(operationKind) {}

    std::string GetName() const override { return name; }
    int32_t GetKind() const override { return kind; }

private:
    std::string name;
    int32_t kind;
};

// Makes NamedOperations of one name and counts them.
class NamedOperationCreator : public DeviceOperationCreatorBase {
public:
    explicit NamedOperationCreator(const std::string& operationName,
                                   int32_t operationKind = Core::DeviceOperation::KIND_READ)
        : name(operationName), kind(operationKind) {}

    static Common::shared_ptr<DeviceOperationCreatorBase>
    Make(const std::string& name, int32_t kind = Core::DeviceOperation::KIND_READ) {
        return Common::shared_ptr<DeviceOperationCreatorBase>(
            new NamedOperationCreator(name, kind));
    }

    Common::shared_ptr<Core::DeviceOperation> Create() override {
        ++made;
        return Common::shared_ptr<Core::DeviceOperation>(new NamedOperation(name, kind));
    }

    std::string name;
    int32_t kind;
    int made = 0;
};

// Records the keys of the devices it visits, in order.
class KeyRecorder : public Core::VisitorDevice {
public:
    Core::OperationReturn visit(Core::Device& device) override {
        keys.push_back(device.GetKey());
        return Core::OperationReturn();
    }
    std::vector<std::string> keys;
};

// The keys of a device's children, in list order.
inline std::vector<std::string> ChildKeys(Core::Device& device) {
    std::vector<std::string> keys;
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        keys.push_back((*it)->GetKey());
    }
    return keys;
}

// The names of the operations in a list, in order.
inline std::vector<std::string> OperationNames(Core::OperationRegistry::OperationList& operations) {
    std::vector<std::string> names;
    for (auto it = operations.Begin(); it != operations.End(); ++it) {
        names.push_back((*it)->GetName());
    }
    return names;
}

} // namespace CoreTest
