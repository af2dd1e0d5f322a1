// Core::DeviceFinder: finds devices in a tree by what they are. A finder is
// built on a start device, given criteria, and asked for the first match or
// for all matches in one direction:
//
//   SEARCH_SELF (0)  the start device only
//   SEARCH_UP   (1)  the start device, then its parent, and so on to the root
//   SEARCH_DOWN (2)  the start device and every device below it, depth first,
//                    a device before its children, children in list order
//
// A device matches when every criterion holds, tested group by group:
// attributes (present, and its text equals the criterion value's text byte
// for byte), operations (available on the device), filters (their verdict is
// available), associations (held by the device). A finder without criteria
// matches every device it visits.
//
// A device marked deleted is neither reported nor passed through. The
// Core::DeletedDeviceFinder collects (FindAll) through deleted devices too,
// so discovery can find devices it has seen before; its FindFirst is the
// plain finder's.
//
// Finders live on the stack of one search. They take each visited device's
// (tree) lock while testing it and reading its children.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/operations/filter.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Core {

class Device;

class DeviceFinder {
public:
    typedef Common::list<Common::shared_ptr<Device>> DeviceList;

    static constexpr int32_t SEARCH_SELF = 0;
    static constexpr int32_t SEARCH_UP = 1;
    static constexpr int32_t SEARCH_DOWN = 2;

    // No criteria; keeps a share of the start device.
    explicit DeviceFinder(Common::shared_ptr<Device> start);
    virtual ~DeviceFinder();

    // A criterion on an attribute; a second one of the same name replaces
    // the first.
    void AddAttribute(const Common::pair<std::string, AttributeValue>& criterion);
    // An operation that must be available; duplicates are kept.
    void AddOperation(const std::string& name);
    // An association the device must hold.
    void AddAssociation(const std::string& name);
    // A filter whose verdict on the device must be available.
    void AddFilter(Common::shared_ptr<Filter> filter);

    // The first match in visiting order; empty when none.
    Common::shared_ptr<Device> FindFirst(int32_t direction);
    // Appends every match, in visiting order, to the list (not cleared).
    void FindAll(DeviceList& found, int32_t direction);

protected:
    // Visits the device and, per direction, its parent or its children,
    // appending the matches.
    virtual void collect(Common::shared_ptr<Device> device, DeviceList& found, int32_t direction);
    // The walk of both finders; passThroughDeleted chooses whether deleted
    // devices are visited.
    void Walk(Common::shared_ptr<Device> device, DeviceList& found, int32_t direction,
              bool passThroughDeleted);
    bool Matches(Common::shared_ptr<Device> device);

private:
    Common::shared_ptr<Device> FindFirstFrom(Common::shared_ptr<Device> device, int32_t direction);

    Common::shared_ptr<Device> start_;
    Common::map<std::string, AttributeValue> attributes_;
    Common::list<std::string> operations_;
    Common::list<std::string> associations_;
    Common::list<Common::shared_ptr<Filter>> filters_;
};

class DeletedDeviceFinder : public DeviceFinder {
public:
    explicit DeletedDeviceFinder(Common::shared_ptr<Device> start);

protected:
    // As the plain walk, but deleted devices are tested and passed through.
    void collect(Common::shared_ptr<Device> device, DeviceList& found, int32_t direction) override;
};

} // namespace Core
