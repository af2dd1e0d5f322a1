/*
 * Implements a node of the device tree: publishing, removal, lookup, running operations and deep
 * copying. AddDevice either links a new child or merges the device into an equal one, and
 * RemoveDevice takes a sub-tree apart from the bottom up. Lists are changed through virtual child
 * slots, so the same steps serve devices with and without children. Methods call each other with
 * the lock already held, which works because the mutex is recursive. Operation lookups first
 * complete a postponed write registration, so the lists they search are up to date.
 */
#include "core/devices/device.h"

#include "core/constants/names.h"
#include "core/devices/device_association.h"
#include "core/attributes/format_float.h"
#include "core/enumeration/reenumeration_lock.h"
#include "core/enumeration/startup_flags.h"
#include "foundation/log.h"
#include "foundation/pair.h"
#include "foundation/time.h"

#include <cstdint>
#include <utility>

namespace Core {

namespace {

typedef Common::pair<std::string, AttributeValue> Attribute;

} // namespace

Device::Device()
    : lock_(new Mutex()), sharesParentLock_(true), parent_(nullptr),
      writeRegistrationPending_(false), deleted_(false) {}

// The base classes are named so that the attributes are copied; parent_ starts null because no
// child list holds the copy yet.
Device::Device(const Device& other)
    : AttributePublisher(other), AttributeSource(other), DeviceSubscriber(),
      DeviceAssociationSubscriber(), OperationSource(), lock_(new Mutex()),
      sharesParentLock_(other.sharesParentLock_), parent_(nullptr),
      writeRegistrationPending_(false), deleted_(false) {}

Device::~Device() {
    // A destructor must not throw (it may run while an exception unwinds, as
    // when a derived constructor found no memory: std::terminate would end
    // the process). An empty list makes its sentinel at the first look, an
    // allocation: with none to be had there was nothing to remove.
    try {
        // Not recursive: in this destructor virtual calls reach only this class's versions, whose
        // child range is empty. Descendants have to be handled by a derived destructor.
        RemoveAssociations(false);
    } catch (...) {
    }
}

bool Device::IsPresent() {
    Lock guard(*lock_);
    return !deleted_;
}

bool Device::HasParent() {
    Lock guard(*lock_);
    return parent_ != nullptr;
}

Common::shared_ptr<Device> Device::GetParent() {
    Lock guard(*lock_);
    if (parent_ == nullptr) {
        return Common::shared_ptr<Device>();
    }
    // A root has no list element that owns it, so a direct child of the root gets an empty pointer
    // here although HasParent answers true.
    return parent_->GetSharedThis();
}

Device::ChildIterator Device::ChildrenBegin() {
    return noChildren_.Begin();
}

Device::ChildIterator Device::ChildrenEnd() {
    return noChildren_.End();
}

void Device::Accept(VisitorDevice& visitor) {
    Lock guard(*lock_);
    for (ChildIterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        // The copied pointer keeps the child alive during its visit, even if the visitor has it
        // removed from the list.
        Common::shared_ptr<Device> child = *it;
        child->Accept(visitor);
    }
    visitor.visit(*this);
}

bool Device::HasChild(Common::shared_ptr<Device> device) {
    Lock guard(*lock_);
    if (!device) {
        return false;
    }
    return FindSameChild(device) != ChildrenEnd();
}

std::string Device::ToString() {
    Lock guard(*lock_);
    return GetKey();
}

bool Device::IsSameDevice(Common::shared_ptr<Device>) {
    return true;
}

// A device cannot make a counted pointer from its own address, since that would start a second
// count and destroy it twice. It borrows the one its parent holds.
Common::shared_ptr<Device> Device::GetSharedThis() {
    Lock guard(*lock_);
    if (parent_ != nullptr) {
        // The parent's index is used only under the tree's one lock, which
        // this device holds; a device with a lock of its own walks the list.
        ChildIterator found = parent_->lock_.get() == lock_.get()
                                  ? parent_->FindChildHolding(this)
                                  : parent_->Device::FindChildHolding(this);
        if (found != parent_->ChildrenEnd()) {
            return *found;
        }
    }
    return Common::shared_ptr<Device>();
}

Device::UnavailableOperationList::iterator Device::UnavailableOperationsBegin() {
    Lock guard(*lock_);
    // May fill the lists, so it runs before the position is taken. The End method does not do
    // this, so a walk should call Begin first.
    CompletePendingWriteRegistration();
    return unavailableOperations_.Begin();
}

Device::UnavailableOperationList::iterator Device::UnavailableOperationsEnd() {
    Lock guard(*lock_);
    return unavailableOperations_.End();
}

bool Device::HasUnavailableOperation(const std::string& name) {
    return GetUnavailableOperation(name).get() != nullptr;
}

Common::shared_ptr<AttributeSource> Device::GetUnavailableOperation(const std::string& name) {
    Lock guard(*lock_);
    CompletePendingWriteRegistration();
    for (UnavailableOperationList::iterator it = unavailableOperations_.Begin();
         it != unavailableOperations_.End(); ++it) {
        // Empty entries are skipped rather than dereferenced.
        if (*it && (*it)->GetAttributeText(ATTR_NAME_OPERATION_NAME) == name) {
            return *it;
        }
    }
    return Common::shared_ptr<AttributeSource>();
}

Device::AssociationList::iterator Device::AssociationsBegin() {
    Lock guard(*lock_);
    return associations_.Begin();
}

Device::AssociationList::iterator Device::AssociationsEnd() {
    Lock guard(*lock_);
    return associations_.End();
}

bool Device::HasAssociation(const std::string& name) {
    return GetAssociation(name).get() != nullptr;
}

// Picks a status, lets the operation visit the device, then labels the result with key and name.
// Refusals are labelled the same way, so a caller can tell which device and operation a failure
// belongs to.
OperationReturn Device::Perform(Common::shared_ptr<DeviceOperation> operation) {
    // An operation that re-enumerates takes the process-wide lock first, as
    // every re-enumeration does, never after the device's own.
    ReenumerationGuard reenumerating(operation && operation->ReenumeratesInPerform());
    Lock guard(*lock_);
    Common::Log log;
    int32_t start = 0;
    Common::GetTickMilliseconds(start);

    // Starts as the answer for a deleted device; it stays so unless one of the branches below
    // replaces it.
    OperationReturn result(ATTR_VALUE_STATUS_DEVICE_DELETED);
    std::string name;
    if (!operation) {
        // Nothing to run (for example a GetOperation that found nothing).
        result = OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    } else {
        name = operation->GetName();
        if (!deleted_) {
            log.Print("%s %s", "Performing Operation: ", name.c_str());
            result = operation->visit(*this);
        }
        // Arguments are good for one call, performed or not.
        operation->ClearArguments();
    }

    // The result is a plain OperationReturn: its attributes are moved in.
    std::string key = ToString();
    if (!key.empty()) {
        result.SetAttributeMoved(Attribute(ATTR_NAME_UNIQUE_ID, std::move(key)));
    }
    if (!name.empty()) {
        result.SetAttributeMoved(Attribute(ATTR_NAME_OPERATION_NAME, std::move(name)));
    }
    bool timing = IsOperationTimingOn();
    if (timing) {
        result.SetAttributeIfNotEmpty(
            Attribute(ATTR_NAME_PERFORM_TIME, FormatFloat(Common::ElapsedSecondsSince(start))),
            false);
    }

    // Failures are logged attribute by attribute; successes only when timing is on.
    if (!result.IsSuccess() || timing) {
        for (AttributeSource::iterator it = result.AttributesBegin(); it != result.AttributesEnd();
             ++it) {
            std::string line = it->first + " = " + it->second.ToString();
            log.Write(1, line.c_str(), true, true);
        }
        log.Print("%s", "");
    }
    return result;
}

void Device::UpdateFrom(Common::shared_ptr<Device>) {}

bool Device::IsRediscoverable() {
    return true;
}

bool Device::IsIdentifiedByKey() const {
    return false;
}

bool Device::AddChild(Common::shared_ptr<Device>) {
    return false;
}

// A virtual slot, so a class with an index can answer faster. An override must return the same
// child as this walk, since AddDevice decides between merging and adding on it.
Device::ChildIterator Device::FindSameChild(const Common::shared_ptr<Device>& device) {
    return FindSameDevice(ChildrenBegin(), ChildrenEnd(), device);
}

Device::ChildIterator Device::FindChildHolding(const Device* child) {
    ChildIterator it = ChildrenBegin();
    while (it != ChildrenEnd() && it->get() != child) {
        ++it;
    }
    return it;
}

void Device::ChildKeyChanged() {}

Device::ChildIterator Device::RemoveChild(Common::shared_ptr<Device>) {
    return ChildrenEnd();
}

// Equality, not pointer identity, decides the outcome. Publishing an equal device twice leaves one
// child: the first call returns true if AddChild accepts it, the second merges and returns false.
// The object passed to the second call is not linked into the tree.
bool Device::AddDevice(Common::shared_ptr<Device> device) {
    Lock guard(*lock_);
    if (!device) {
        return false;
    }
    ChildIterator found = FindSameChild(device);
    if (found == ChildrenEnd()) {
        // A device that does not share its parent's lock keeps its own mutex, and so does the
        // sub-tree below it.
        if (device->sharesParentLock_) {
            // The whole new sub-tree joins this tree's mutex.
            device->ShareLock(lock_);
        }
        // The same object may have been removed and marked earlier; publishing it makes it present
        // again.
        device->deleted_ = false;
        bool added = AddChild(device);
        if (added) {
            // Only a device this one now owns may point back at it.
            device->parent_ = this;
        }
        device->SetAttribute(Attribute(ATTR_NAME_UNIQUE_ID, device->ToString()));
        return added;
    }

    Common::shared_ptr<Device> child = *found;
    Lock childGuard(*child->lock_);
    // Being discovered again revives a child that was marked deleted before its parent's discovery
    // ran.
    child->deleted_ = false;
    if (child.get() != device.get()) {
        // Merging a child into itself would let UpdateFrom clear what it is
        // about to copy back.
        bool keyed = child->IsIdentifiedByKey();
        // The old key has to be saved before UpdateFrom, which may change the fields it is built
        // from. It is built only for key-identified children, as nothing else compares it.
        std::string keyBefore = keyed ? child->GetKey() : std::string();
        child->UpdateFrom(device);
        child->SetAttributes(*device);
        if (keyed && child->GetKey() != keyBefore) {
            ChildKeyChanged();
        }
    }
    // Written last, because the merge may have changed the key and the copied attributes may carry
    // another device's identifier.
    child->SetAttribute(Attribute(ATTR_NAME_UNIQUE_ID, child->ToString()));
    return false;
}

Device::ChildIterator Device::RemoveDevice(Common::shared_ptr<Device> device) {
    Lock guard(*lock_);
    if (!device) {
        return ChildrenEnd();
    }
    // Looks for this very object. An equal device held by a different pointer does not count, so
    // passing a freshly discovered twin removes nothing.
    ChildIterator it = FindChildHolding(device.get());
    if (it == ChildrenEnd()) {
        // Not a child of this device: nothing of it is touched.
        return it;
    }
    Lock childGuard(*device->lock_);
    // Descendants are marked and detached before the device itself is unlinked. The device's own
    // deleted flag is not set here; RemoveAllChildren sets it before calling, and other callers
    // must do so if they need it.
    device->RemoveAllChildren();
    device->parent_ = nullptr;
    // The by-value parameter still owns the device, so erasing the list element cannot destroy it,
    // or the mutex childGuard holds, before this method ends.
    return RemoveChild(device);
}

bool Device::AddAssociation(Common::shared_ptr<DeviceAssociation> association) {
    Lock guard(*lock_);
    if (!association) {
        return false;
    }
    Common::shared_ptr<DeviceAssociation> held = GetAssociation(association->GetName());
    if (held) {
        // Happens before the test for emptiness below, so adding an empty association under a held
        // name removes the old one and attaches nothing.
        RemoveAssociation(held);
    }
    if (association->DevicesBegin() == association->DevicesEnd()) {
        return false;
    }
    associations_.PushBack(association);
    return true;
}

Device::AssociationList::iterator
Device::RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) {
    Lock guard(*lock_);
    // Matches by pointer and returns the position after the erased element, which lets
    // RemoveAssociations go on without using an iterator that is no longer valid.
    for (AssociationList::iterator it = associations_.Begin(); it != associations_.End(); ++it) {
        if (it->get() == association.get()) {
            return associations_.Erase(it);
        }
    }
    return associations_.End();
}

Device::OperationList::iterator Device::OperationsBegin() {
    Lock guard(*lock_);
    CompletePendingWriteRegistration();
    return operations_.Begin();
}

Device::OperationList::iterator Device::OperationsEnd() {
    Lock guard(*lock_);
    return operations_.End();
}

bool Device::HasOperation(const std::string& name) {
    return GetOperation(name).get() != nullptr;
}

Common::shared_ptr<DeviceOperation> Device::GetOperation(const std::string& name) {
    Lock guard(*lock_);
    CompletePendingWriteRegistration();
    for (OperationList::iterator it = operations_.Begin(); it != operations_.End(); ++it) {
        if (*it && (*it)->GetName() == name) {
            return *it;
        }
    }
    return Common::shared_ptr<DeviceOperation>();
}

Common::shared_ptr<DeviceAssociation> Device::GetAssociation(const std::string& name) {
    Lock guard(*lock_);
    for (AssociationList::iterator it = associations_.Begin(); it != associations_.End(); ++it) {
        if (*it && (*it)->GetName() == name) {
            return *it;
        }
    }
    return Common::shared_ptr<DeviceAssociation>();
}

void Device::RemoveAssociations(bool recursive) {
    Lock guard(*lock_);
    AssociationList::iterator it = associations_.Begin();
    while (it != associations_.End()) {
        it = RemoveAssociation(*it);
    }
    if (recursive) {
        // The recursive call takes each child's own lock, so sub-trees with a separate mutex are
        // covered too.
        for (ChildIterator child = ChildrenBegin(); child != ChildrenEnd(); ++child) {
            (*child)->RemoveAssociations(true);
        }
    }
}

void Device::RemoveAllChildren() {
    Lock guard(*lock_);
    ChildIterator it = ChildrenBegin();
    while (it != ChildrenEnd()) {
        Common::shared_ptr<Device> child = *it;
        // Marked before removal, so anyone still holding the child sees IsPresent answer false and
        // Perform refuse to run. RemoveDevice then repeats this for the child's children.
        child->deleted_ = true;
        it = RemoveDevice(child);
    }
}

// Copies this node through Clone, then its children recursively. AddChild is called directly,
// without AddDevice's search for an equal child, so nothing is merged on the way.
Common::shared_ptr<Device> Device::CloneTree() {
    Lock guard(*lock_);
    Common::shared_ptr<Device> copy = Clone();
    if (!copy) {
        return copy;
    }
    // Parent, associations and children are cleared whatever Clone returned, so the loop below
    // starts from a bare node.
    copy->parent_ = nullptr;
    copy->RemoveAssociations(false);
    for (ChildIterator it = copy->ChildrenBegin(); it != copy->ChildrenEnd();) {
        it = copy->RemoveChild(*it);
    }
    for (ChildIterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        Common::shared_ptr<Device> childCopy = (*it)->CloneTree();
        if (!childCopy) {
            continue;
        }
        childCopy->parent_ = copy.get();
        // Every copy starts with its own mutex and joins its parent's as the recursion returns.
        // With three levels, the grandchild first takes the child's mutex, then both take the root
        // copy's.
        if (childCopy->sharesParentLock_) {
            childCopy->ShareLock(copy->lock_);
        }
        if (!copy->AddChild(childCopy)) {
            // A refused copy must not keep a pointer to a parent that does not own it.
            childCopy->parent_ = nullptr;
        }
    }
    return copy;
}

void Device::ShareLock(const Common::shared_ptr<Mutex>& lock) {
    lock_ = lock;
    for (ChildIterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        // The descent stops at a device with its own lock. If A shares, its child B does not and
        // B's child C does, A gets the new mutex while C stays on B's.
        if ((*it)->sharesParentLock_) {
            (*it)->ShareLock(lock);
        }
    }
}

Device::ChildIterator FindSameDevice(Device::ChildIterator first, Device::ChildIterator last,
                                     Common::shared_ptr<Device> device) {
    for (; first != last; ++first) {
        // The question is put to the given device, not to the listed one, so its class decides
        // what counts as equal. It must not be null.
        if (device->IsSameDevice(*first)) {
            return first;
        }
    }
    return last;
}

} // namespace Core
