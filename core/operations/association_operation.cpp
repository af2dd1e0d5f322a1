/*
 * Links a source device to other devices of a tree through named associations. The Associate
 * routines all end in AssociateByType, which finds candidates by type, asks the predicate about
 * each one and passes accepted pairs to AddAssociation. AddAssociation alone changes a device,
 * under the holder's lock, and either extends the holder's association of that name or publishes a
 * new one.
 */
#include "core/operations/association_operation.h"

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_publisher.h"
#include "foundation/pair.h"

namespace Core {

namespace {

typedef Common::pair<std::string, AttributeValue> Criterion;

// The tree's root: the first ATTR_VALUE_TYPE_MOD_ROOT at or above the device.
Common::shared_ptr<Device> FindTreeRoot(Common::shared_ptr<Device> device) {
    DeviceFinder finder(device);
    finder.AddAttribute(Criterion(ATTR_NAME_TYPE, AttributeValue(ATTR_VALUE_TYPE_MOD_ROOT)));
    return finder.FindFirst(DeviceFinder::SEARCH_UP);
}

} // namespace

DeviceAssociationOperation::AssociationPredicate::AssociationPredicate(
    const std::string& associationName, int32_t flags)
    : associationName_(associationName), flags_(flags) {}

DeviceAssociationOperation::AssociationPredicate::~AssociationPredicate() = default;

// 7 is PASS_TOP_DOWN (1 and 2) plus PASS_ASSOCIATION (4); the PASS_BOTTOM_UP bit (8) stays clear.
DeviceAssociationOperation::DeviceAssociationOperation(const std::string& type)
    : DeviceOperation(7), targetType(type) {}

DeviceAssociationOperation::~DeviceAssociationOperation() = default;

void DeviceAssociationOperation::AddAssociation(const std::string& name,
                                                Common::shared_ptr<Device> holder,
                                                Common::shared_ptr<Device> target) {
    if (!holder || !target) {
        return;
    }
    // Held from the lookup to the publishing, so two callers taking this lock cannot both find no
    // association and each make one of the same name.
    Common::Synchronization::ScopedMutexLock<Device::Mutex> guard(holder->GetLock());
    Common::shared_ptr<DeviceAssociation> held = holder->GetAssociation(name);
    if (held) {
        for (DeviceSubscriber::DeviceList::iterator it = held->DevicesBegin();
             it != held->DevicesEnd(); ++it) {
            // Compares object identity, not attributes: a different object describing the same
            // hardware would be added as a second target.
            if (it->get() == target.get()) {
                return;
            }
        }
        DevicePublisher::Publish(*held, target);
        return;
    }
    Common::shared_ptr<DeviceAssociation> association(new DeviceAssociation(name));
    // The target goes in before the holder receives the association, so the holder is never given
    // an empty one.
    DevicePublisher::Publish(*association, target);
    DeviceAssociationPublisher::Publish(*holder, association);
}

uint32_t DeviceAssociationOperation::AssociateByType(Common::shared_ptr<Device> source,
                                                     AssociationPredicate& predicate,
                                                     const std::string& type,
                                                     Common::shared_ptr<Device> searchRoot) {
    if (!searchRoot) {
        searchRoot = FindTreeRoot(source);
    }
    DeviceFinder finder(searchRoot);
    finder.AddAttribute(Criterion(ATTR_NAME_TYPE, AttributeValue(type)));
    DeviceFinder::DeviceList candidates;
    // The candidates are gathered into a list first, so the links made below do not change
    // anything while the search is still walking the tree.
    finder.FindAll(candidates, DeviceFinder::SEARCH_DOWN);

    uint32_t count = 0;
    for (DeviceFinder::DeviceList::iterator it = candidates.Begin(); it != candidates.End(); ++it) {
        // The source itself is not filtered out: if it has the wanted type and lies below the
        // root, the predicate has to decide about it.
        if (!predicate.Test(source, *it)) {
            continue;
        }
        // The two flags are tested separately. With both set (3), three accepted candidates give a
        // count of 6; with neither set, candidates are still tested but the count stays 0. Links
        // that already existed are counted too.
        if (predicate.GetFlags() & AssociationPredicate::associateSourceToTarget) {
            AddAssociation(predicate.GetAssociationName(), source, *it);
            ++count;
        }
        if (predicate.GetFlags() & AssociationPredicate::associateTargetToSource) {
            AddAssociation(predicate.GetAssociationName(), *it, source);
            ++count;
        }
    }
    return count;
}

uint32_t DeviceAssociationOperation::Associate(Common::shared_ptr<Device> source,
                                               AssociationPredicate& predicate,
                                               Common::shared_ptr<Device> searchRoot) {
    return AssociateByType(source, predicate, targetType, searchRoot);
}

uint32_t DeviceAssociationOperation::AssociateMatching(Common::shared_ptr<Device> source,
                                                       AssociationPredicate& predicate,
                                                       const std::string& type,
                                                       Common::shared_ptr<Device> searchRoot) {
    return AssociateByType(source, predicate, type, searchRoot);
}

uint32_t DeviceAssociationOperation::AssociateFound(Common::shared_ptr<Device> source,
                                                    const PredicateList& predicates,
                                                    Common::shared_ptr<Device> searchRoot) {
    // Resolved once here so that the predicates share one root and the upward search is not
    // repeated for each.
    if (!searchRoot) {
        searchRoot = FindTreeRoot(source);
    }
    uint32_t count = 0;
    for (PredicateList::const_iterator it = predicates.Begin(); it != predicates.End(); ++it) {
        // Null entries are skipped. A candidate accepted by two predicates is counted for both.
        if (*it != nullptr) {
            count += AssociateByType(source, **it, targetType, searchRoot);
        }
    }
    return count;
}

} // namespace Core
