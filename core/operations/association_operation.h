// Core::DeviceAssociationOperation: base of the operations that link devices
// which are not parent and child (the drives of an array, the spares of a
// drive, the drives behind a port). The association pass of a
// re-enumeration performs each on its devices; the operation picks a source
// device, one or more predicates and a search root, and the routines here
// search the candidates of a device type below the root, test each with the
// predicate and record the links as named associations:
//
//   predicate flag associateSourceToTarget (2): the source holds an
//       association of the predicate's name containing the candidate;
//   predicate flag associateTargetToSource (1): the candidate holds one
//       containing the source.
//
// A link already present is not added twice. The routines run under the
// re-enumeration's locks and take the holder's lock while they link.
#pragma once

#include "core/devices/device_association.h"
#include "core/operations/device_operation.h"
#include "foundation/list.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>

namespace Core {

class Device;

class DeviceAssociationOperation : public DeviceOperation, public DeviceAssociationPublisher {
public:
    // Decides whether a candidate is linked to the source, and how.
    class AssociationPredicate {
    public:
        enum : int32_t { associateTargetToSource = 1, associateSourceToTarget = 2 };

        // An ASSOCIATION_* name and a combination of the two flags.
        AssociationPredicate(const std::string& associationName, int32_t flags);
        virtual ~AssociationPredicate();

        virtual bool Test(Common::shared_ptr<Device> source,
                          Common::shared_ptr<Device> candidate) = 0;

        std::string GetAssociationName() const { return associationName_; }
        int32_t GetFlags() const { return flags_; }

    private:
        std::string associationName_;
        int32_t flags_;
    };

    typedef Common::list<AssociationPredicate*> PredicateList;

    // The ATTR_VALUE_TYPE_* text of the devices the operation links to its
    // source (empty when it always names the type). Passes 7.
    explicit DeviceAssociationOperation(const std::string& targetType);
    ~DeviceAssociationOperation() override;

    int32_t GetKind() const override { return KIND_ASSOCIATION; }

    // Links the target into the holder's association of that name, making
    // the association when the holder has none; a target already in it is
    // not added again.
    void AddAssociation(const std::string& name, Common::shared_ptr<Device> holder,
                        Common::shared_ptr<Device> target);

    // Tests every present device of the type at or below the search root (the
    // tree's root when empty) and links the accepted ones per the
    // predicate's flags. The number of links requested (existing ones
    // included).
    uint32_t AssociateByType(Common::shared_ptr<Device> source, AssociationPredicate& predicate,
                             const std::string& type, Common::shared_ptr<Device> searchRoot);
    // AssociateByType with the operation's target type.
    uint32_t Associate(Common::shared_ptr<Device> source, AssociationPredicate& predicate,
                       Common::shared_ptr<Device> searchRoot);
    // AssociateByType with the given type.
    uint32_t AssociateMatching(Common::shared_ptr<Device> source, AssociationPredicate& predicate,
                               const std::string& type, Common::shared_ptr<Device> searchRoot);
    // Associate for each predicate in order (not owned), from one search
    // root; the sum of the counts.
    uint32_t AssociateFound(Common::shared_ptr<Device> source, const PredicateList& predicates,
                            Common::shared_ptr<Device> searchRoot);

protected:
    std::string targetType;
};

} // namespace Core
