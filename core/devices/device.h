// Core::Device: a node of the device tree.
//
// A device carries its attributes, a plain pointer to its parent, the
// operations available on it (shared instances of its class's registry), the
// records of operations whose filters refused it, its associations, a deleted
// flag and a shared pointer to the recursive mutex of its tree: a device
// published under a parent takes the parent's mutex, so every device of a
// tree shares the root's and locking any device locks the tree.
//
// Every virtual operation that reads or changes a device's members takes
// that lock for its duration (the child-list slots, UpdateFrom and
// IsRediscoverable are called with it held and take none). Shared pointers
// count without atomic operations: a tree is touched by one thread at a time,
// under its lock.
//
// The device classes override IsSameDevice, UpdateFrom, GetKey, Clone and
// AcceptOperation, sometimes AddChild; Core::DeviceComposite adds children.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_source.h"
#include "core/devices/device_association_subscriber.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_subscriber.h"
#include "core/operations/operation_return.h"
#include "core/operations/operation_source.h"
#include "core/devices/visitor_device.h"
#include "foundation/list.h"
#include "foundation/mutex.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class DeviceAssociation;

class Device : public AttributePublisher,
               public AttributeSource,
               public DeviceSubscriber,
               public DeviceAssociationSubscriber,
               public OperationSource {
public:
    typedef Common::Synchronization::RecursiveProcessMutex Mutex;
    typedef DeviceSubscriber::DeviceList DeviceList;
    typedef DeviceList::iterator ChildIterator;
    typedef OperationSource::OperationList OperationList;
    typedef Common::list<Common::shared_ptr<AttributeSource>> UnavailableOperationList;
    typedef DeviceAssociationSubscriber::AssociationList AssociationList;

    // Decides, per device and operation, what a re-enumeration does; the
    // base is the full re-enumeration. Defined with the re-enumeration.
    class ReenumeratePredicate;

    // Empty attributes, a fresh mutex, no parent, nothing available, not
    // deleted.
    Device();
    // Copies the attributes and the shares-parent-lock flag only: the copy has
    // a fresh mutex, no parent, operations, records, associations or children.
    Device(const Device& other);
    Device& operator=(const Device&) = delete;
    // Removes the device's own associations, then releases its lists.
    ~Device() override;

    // Not deleted.
    virtual bool IsPresent();
    virtual bool HasParent();
    // The parent's GetSharedThis; empty without a parent.
    virtual Common::shared_ptr<Device> GetParent();
    // A plain device has an empty range of children.
    virtual ChildIterator ChildrenBegin();
    virtual ChildIterator ChildrenEnd();
    // Post-order: every child's Accept in child order, then the visitor's
    // visit of this device (its result is dropped).
    virtual void Accept(VisitorDevice& visitor);
    // The given device's IsSameDevice answers true for some child.
    virtual bool HasChild(Common::shared_ptr<Device> device);
    // The key text.
    virtual std::string ToString();
    // Whether this device and the other are one device (classes compare
    // their class and identity fields). The base answers true.
    virtual bool IsSameDevice(Common::shared_ptr<Device> other);
    // The shared pointer that owns this device: the parent's child-list
    // element holding it, sharing its count; empty without a parent.
    virtual Common::shared_ptr<Device> GetSharedThis();
    // The records of refused operations, each the filter's attributes plus
    // ATTR_NAME_OPERATION_NAME. Begin and the lookups complete a pending
    // write registration first.
    virtual UnavailableOperationList::iterator UnavailableOperationsBegin();
    virtual UnavailableOperationList::iterator UnavailableOperationsEnd();
    virtual bool HasUnavailableOperation(const std::string& name);
    virtual Common::shared_ptr<AttributeSource> GetUnavailableOperation(const std::string& name);
    virtual AssociationList::iterator AssociationsBegin();
    virtual AssociationList::iterator AssociationsEnd();
    virtual bool HasAssociation(const std::string& name);
    // Runs the operation on this device unless it is deleted (then the status
    // is ATTR_VALUE_STATUS_DEVICE_DELETED), clears the operation's arguments
    // either way, and adds ATTR_NAME_UNIQUE_ID, ATTR_NAME_OPERATION_NAME and,
    // with operation timing on, ATTR_NAME_PERFORM_TIME.
    virtual OperationReturn Perform(Common::shared_ptr<DeviceOperation> operation);
    // Re-enumeration (defined with the re-enumeration passes).
    virtual Common::list<OperationReturn> Refresh();
    virtual void RefreshWriteOperations();
    virtual Common::list<OperationReturn> Reset();
    virtual Common::list<OperationReturn> Reenumerate(ReenumeratePredicate& predicate);
    // Called on an existing child, with its lock held, before a newly
    // discovered equal device's attributes are merged into it. The base does
    // nothing; classes copy their identity and state fields.
    virtual void UpdateFrom(Common::shared_ptr<Device> device);
    virtual void DoReenumerate(Common::list<OperationReturn>& results,
                               ReenumeratePredicate& predicate);
    // The key text, unique within the tree.
    virtual std::string GetKey() const = 0;
    // A new device of the same class made by the copy constructor.
    virtual Common::shared_ptr<Device> Clone() const = 0;
    // May the device be marked deleted before its parent's discover
    // operations run. The base answers true.
    virtual bool IsRediscoverable();
    // A class answers true when its IsSameDevice answers true only for a
    // device whose key equals this device's key, and a device's key changes
    // only through UpdateFrom. The parent then looks a published device's
    // equal child up by key (the first such child, as the full search would
    // find) instead of asking every child. The base answers false.
    virtual bool IsIdentifiedByKey() const;
    // A plain device refuses children (false).
    virtual bool AddChild(Common::shared_ptr<Device> device);
    // Unlinks the child-list element holding that device; the position after
    // it, or the end position when it is not a child.
    virtual ChildIterator RemoveChild(Common::shared_ptr<Device> device);

    // Publishing (DeviceSubscriber). AddDevice merges a device equal to an
    // existing child into that child (false) or adds it as a new child
    // (true); RemoveDevice detaches a child and its whole sub-tree, every
    // descendant marked deleted.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    ChildIterator RemoveDevice(Common::shared_ptr<Device> device) override;

    // Associations (DeviceAssociationSubscriber). AddAssociation replaces a
    // held association of the same name; an empty association is not
    // attached (false).
    bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    AssociationList::iterator
    RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) override;

    // Available operations (OperationSource). Begin and the lookups complete
    // a pending write registration first.
    OperationList::iterator OperationsBegin() override;
    OperationList::iterator OperationsEnd() override;
    bool HasOperation(const std::string& name) override;
    Common::shared_ptr<DeviceOperation> GetOperation(const std::string& name) override;

    // The first association of that name; empty when none.
    Common::shared_ptr<DeviceAssociation> GetAssociation(const std::string& name);
    // Removes the device's associations, and with recursive those of every
    // descendant too.
    void RemoveAssociations(bool recursive);
    // Marks each child deleted and removes it with its sub-tree.
    void RemoveAllChildren();
    // A detached deep copy of the sub-tree: same shape, attributes and
    // identity, one fresh mutex of its own, no operations, records or
    // associations.
    Common::shared_ptr<Device> CloneTree();

    // The tree's mutex, for callers that must hold the tree across calls.
    Mutex& GetLock() { return *lock_; }

    // Re-enumeration passes (defined with the re-enumeration).
    static void ClearAssociationsTopDown(Common::shared_ptr<Device> device,
                                         ReenumeratePredicate& predicate);
    static void ReenumerateTopDown(Common::shared_ptr<Device> device,
                                   ReenumeratePredicate& predicate,
                                   Common::shared_ptr<ReenumerateContext> context,
                                   Common::list<OperationReturn>& results);
    static void CreateAssociationsTopDown(Common::shared_ptr<Device> device,
                                          ReenumeratePredicate& predicate,
                                          Common::list<OperationReturn>& results);
    static void CreateDeviceAssociations(Common::shared_ptr<Device> device,
                                         ReenumeratePredicate& predicate,
                                         Common::list<OperationReturn>& results);
    static void ReenumerateBottomUp(Common::shared_ptr<Device> device,
                                    ReenumeratePredicate& predicate,
                                    Common::shared_ptr<ReenumerateContext> context,
                                    Common::list<OperationReturn>& results);
    static void RegisterWriteOperationsTopDown(Common::shared_ptr<Device> device,
                                               ReenumeratePredicate& predicate);
    static void RegisterWriteOperations(Common::shared_ptr<Device> device,
                                        ReenumeratePredicate& predicate);
    // Registers the write operations when a registration is pending.
    void CompletePendingWriteRegistration();

protected:
    typedef Common::Synchronization::ScopedMutexLock<Mutex> Lock;

    // Gives this device and every descendant that shares its parent's lock
    // the given mutex.
    void ShareLock(const Common::shared_ptr<Mutex>& lock);
    // Clears the device's parent pointer.
    static void DetachFromParent(Device& device) { device.parent_ = nullptr; }

    // The first child for which the device's IsSameDevice answers true; the
    // end position when none. The base asks every child in order.
    virtual ChildIterator FindSameChild(const Common::shared_ptr<Device>& device);
    // The first child-list element holding exactly that device; the end
    // position when none. The base walks the children.
    virtual ChildIterator FindChildHolding(const Device* child);
    // Called after a merge changed a key-identified child's key.
    virtual void ChildKeyChanged();

    Common::shared_ptr<Mutex> lock_;
    bool sharesParentLock_;
    Device* parent_;
    OperationList operations_;
    bool writeRegistrationPending_;
    AssociationList associations_;
    UnavailableOperationList unavailableOperations_;
    bool deleted_;

private:
    // The (always empty) child range of a plain device.
    DeviceList noChildren_;
};

// The first position in [first, last) holding a device for which the given
// device's IsSameDevice answers true; last when none.
Device::ChildIterator FindSameDevice(Device::ChildIterator first, Device::ChildIterator last,
                                     Common::shared_ptr<Device> device);

} // namespace Core
