/*
 * Walks a device tree from a start device and tests each visited device against the collected
 * criteria. FindFirst recurses through FindFirstFrom and stops at the first match; FindAll goes
 * through the virtual collect, which calls Walk, which calls collect again for each further
 * device. The two finder classes differ only in the flag their collect gives to Walk. Children are
 * copied under the device's lock before the walk descends, so the list being walked is the
 * finder's own.
 */
#include "core/devices/device_finder.h"

#include "core/devices/device.h"

namespace Core {

namespace {

typedef Common::Synchronization::ScopedMutexLock<Device::Mutex> TreeLock;

// The device's children, copied under its lock so that the walk holds its
// own shares.
DeviceFinder::DeviceList ChildrenOf(Device& device) {
    TreeLock guard(device.GetLock());
    DeviceFinder::DeviceList children;
    for (Device::ChildIterator it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        children.PushBack(*it);
    }
    return children;
}

} // namespace

DeviceFinder::DeviceFinder(Common::shared_ptr<Device> start) : start_(start) {}

DeviceFinder::~DeviceFinder() = default;

void DeviceFinder::AddAttribute(const Common::pair<std::string, AttributeValue>& criterion) {
    // Assigning by name lets a caller reuse one finder for several values of the same attribute,
    // as FindUpwardsByTypes does.
    attributes_[criterion.first] = criterion.second;
}

void DeviceFinder::AddOperation(const std::string& name) {
    operations_.PushBack(name);
}

void DeviceFinder::AddAssociation(const std::string& name) {
    associations_.PushBack(name);
}

void DeviceFinder::AddFilter(Common::shared_ptr<Filter> filter) {
    filters_.PushBack(filter);
}

Common::shared_ptr<Device> DeviceFinder::FindFirst(int32_t direction) {
    return FindFirstFrom(start_, direction);
}

void DeviceFinder::FindAll(DeviceList& found, int32_t direction) {
    collect(start_, found, direction);
}

Common::shared_ptr<Device> DeviceFinder::FindFirstFrom(Common::shared_ptr<Device> device,
                                                       int32_t direction) {
    // A device that is not present ends its branch: what lies beyond it is not visited, even where
    // it is present itself.
    if (!device || !device->IsPresent()) {
        return Common::shared_ptr<Device>();
    }
    if (Matches(device)) {
        return device;
    }
    // SEARCH_SELF takes neither branch, so the test above was the whole search.
    if (direction == SEARCH_UP) {
        Common::shared_ptr<Device> parent = device->GetParent();
        if (parent) {
            return FindFirstFrom(parent, direction);
        }
    } else if (direction == SEARCH_DOWN) {
        DeviceList children = ChildrenOf(*device);
        // Depth first: with children A and B and a child A1 under A, the order is A, A1, B, and a
        // match in A1 means B is never tested.
        for (DeviceList::iterator it = children.Begin(); it != children.End(); ++it) {
            Common::shared_ptr<Device> match = FindFirstFrom(*it, direction);
            if (match) {
                return match;
            }
        }
    }
    return Common::shared_ptr<Device>();
}

void DeviceFinder::collect(Common::shared_ptr<Device> device, DeviceList& found,
                           int32_t direction) {
    Walk(device, found, direction, false);
}

void DeviceFinder::Walk(Common::shared_ptr<Device> device, DeviceList& found, int32_t direction,
                        bool passThroughDeleted) {
    if (!device || (!passThroughDeleted && !device->IsPresent())) {
        return;
    }
    if (Matches(device)) {
        found.PushBack(device);
    }
    if (direction == SEARCH_UP) {
        Common::shared_ptr<Device> parent = device->GetParent();
        if (parent) {
            // Goes through the virtual collect rather than Walk, so that a derived finder's choice
            // about deleted devices holds at every level and not just at the start.
            collect(parent, found, direction);
        }
    } else if (direction == SEARCH_DOWN) {
        DeviceList children = ChildrenOf(*device);
        for (DeviceList::iterator it = children.Begin(); it != children.End(); ++it) {
            collect(*it, found, direction);
        }
    }
}

bool DeviceFinder::Matches(Common::shared_ptr<Device> device) {
    // Held across all four groups, so filters are applied with the device's lock taken.
    TreeLock guard(device->GetLock());
    for (Common::map<std::string, AttributeValue>::iterator it = attributes_.Begin();
         it != attributes_.End(); ++it) {
        // Presence comes first, so a missing attribute fails without its text being read. Values
        // are compared as text, whatever type they hold.
        if (!device->HasAttribute(it->first) ||
            device->GetAttributeText(it->first) != it->second.ToString()) {
            return false;
        }
    }
    for (Common::list<std::string>::iterator it = operations_.Begin(); it != operations_.End();
         ++it) {
        if (!device->HasOperation(*it)) {
            return false;
        }
    }
    for (Common::list<Common::shared_ptr<Filter>>::iterator it = filters_.Begin();
         it != filters_.End(); ++it) {
        // An empty filter pointer is passed over and counts as met.
        if (*it && !Filter::Apply(**it, device).available) {
            return false;
        }
    }
    for (Common::list<std::string>::iterator it = associations_.Begin(); it != associations_.End();
         ++it) {
        if (!device->HasAssociation(*it)) {
            return false;
        }
    }
    return true;
}

DeletedDeviceFinder::DeletedDeviceFinder(Common::shared_ptr<Device> start) : DeviceFinder(start) {}

void DeletedDeviceFinder::collect(Common::shared_ptr<Device> device, DeviceList& found,
                                  int32_t direction) {
    Walk(device, found, direction, true);
}

} // namespace Core
