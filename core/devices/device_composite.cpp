/*
 * Owns a device's children in a list and answers lookups on it through an index by address and by
 * key. The index is trusted only while its stored version equals the list's; CurrentIndex makes it
 * again otherwise. AddChild and RemoveChild update a current index along with the list and stamp
 * it with the new version, while a stale one is left for the next lookup. The key part is made
 * separately, when FindSameChild first needs it, and ChildKeyChanged drops that part alone.
 */
#include "core/devices/device_composite.h"

namespace Core {

DeviceComposite::DeviceComposite() = default;

DeviceComposite::DeviceComposite(const DeviceComposite& other) : Device(other) {}

DeviceComposite::~DeviceComposite() {
    // Never throws (Device::~Device): an empty list's first look allocates
    // its sentinel, and with no memory for it there is nothing to undo.
    try {
        RemoveAssociations(true);
    } catch (...) {
    }
    // A child that outlives this device (held elsewhere) must not point back
    // at it.
    try {
        for (ChildIterator it = children_.Begin(); it != children_.End(); ++it) {
            DetachFromParent(**it);
        }
    } catch (...) {
    }
    children_.Clear();
}

Device::ChildIterator DeviceComposite::ChildrenBegin() {
    return children_.Begin();
}

Device::ChildIterator DeviceComposite::ChildrenEnd() {
    return children_.End();
}

bool DeviceComposite::AddChild(Common::shared_ptr<Device> device) {
    // Must be read before the append, which moves the list's version on: afterwards a good index
    // could not be told from a stale one.
    bool current = index_ && index_->version == children_.Version();
    ChildIterator added = children_.PushBack(device);
    if (current) {
        if (!index_->byAddress.emplace(device.get(), added).second) {
            index_->repeated = true;
        }
        if (index_->keysMade) {
            index_->byKey.emplace(device->GetKey(), added);
        }
        index_->version = children_.Version();
    }
    return true;
}

DeviceComposite::ChildIndex& DeviceComposite::CurrentIndex(bool keys) {
    if (!index_) {
        index_.reset(new ChildIndex());
        // Deliberately off the list's version, so that the new, still empty index counts as stale
        // and is filled below.
        index_->version = children_.Version() + 1;
    }
    ChildIndex& index = *index_;
    bool current = index.version == children_.Version();
    if (!current) {
        index.byAddress.clear();
        index.byKey.clear();
        index.keysMade = false;
        index.repeated = false;
        for (ChildIterator it = children_.Begin(); it != children_.End(); ++it) {
            // emplace keeps the entry already there, so for a list A, B, A the address of A leads
            // to its first element and the index is marked repeated.
            if (!index.byAddress.emplace(it->get(), it).second) {
                index.repeated = true;
            }
        }
        index.version = children_.Version();
    }
    // Lookups by address pass false and so never ask the children for their keys.
    if (keys && !index.keysMade) {
        for (ChildIterator it = children_.Begin(); it != children_.End(); ++it) {
            index.byKey.emplace((*it)->GetKey(), it);
        }
        index.keysMade = true;
    }
    return index;
}

Device::ChildIterator DeviceComposite::FindSameChild(const Common::shared_ptr<Device>& device) {
    if (!device->IsIdentifiedByKey()) {
        return Device::FindSameChild(device);
    }
    std::string key = device->GetKey();
    ChildIndex& index = CurrentIndex(true);
    auto candidates = index.byKey.equal_range(key);
    if (candidates.first == candidates.second) {
        return children_.End();
    }
    auto next = candidates.first;
    ++next;
    ChildIterator candidate = candidates.first->second;
    if (next != candidates.second || (*candidate)->GetKey() != key) {
        // Several children of that key (the first in list order decides),
        // or a key that changed unseen: the full search answers.
        return Device::FindSameChild(device);
    }
    // An equal key only proposes the candidate; the device's own IsSameDevice has the last word.
    return device->IsSameDevice(*candidate) ? candidate : children_.End();
}

Device::ChildIterator DeviceComposite::FindChildHolding(const Device* child) {
    ChildIndex& index = CurrentIndex(false);
    auto found = index.byAddress.find(child);
    return found == index.byAddress.end() ? children_.End() : found->second;
}

void DeviceComposite::ChildKeyChanged() {
    if (index_) {
        index_->keysMade = false;
        index_->byKey.clear();
    }
}

Device::ChildIterator DeviceComposite::RemoveChild(Common::shared_ptr<Device> device) {
    // A repeated child rules out the update in place: dropping its address entry would hide the
    // element that remains. The version is then not stamped below, and the next lookup makes the
    // index again.
    bool current = index_ && index_->version == children_.Version() && !index_->repeated;
    ChildIterator it = current ? FindChildHolding(device.get())
                               : Device::FindChildHolding(device.get());
    if (it == children_.End()) {
        return it;
    }
    if (current) {
        // Kept up: the element leaves both parts of the index.
        index_->byAddress.erase(device.get());
        if (index_->keysMade) {
            auto candidates = index_->byKey.equal_range(device->GetKey());
            auto entry = candidates.first;
            // Several children may share a key, so the entry to drop is the one that points at
            // this very element.
            while (entry != candidates.second && entry->second != it) {
                ++entry;
            }
            if (entry != candidates.second) {
                index_->byKey.erase(entry);
            } else {
                // The child's key is no longer the one it was filed under. Its old entry would
                // outlive the erased element, so the whole key part goes.
                ChildKeyChanged();
            }
        }
    }
    // Comes after the index update, because the search above still compares against this iterator.
    ChildIterator following = children_.Erase(it);
    if (current) {
        index_->version = children_.Version();
    }
    return following;
}

} // namespace Core
