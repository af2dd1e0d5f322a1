// DiscoverArray (OPERATION_DISCOVER_ARRAYS): the arrays of an array
// controller, found from its logical drives' drive maps.
//
// The controller's configured count (identify byte 0, or its extended count
// when that byte is 255) bounds a walk over the logical-drive numbers, which
// also ends at the controller's maximum or at the first failed command. A
// configured logical drive (drives assigned; one in rapid parity
// initialisation only when the controller supports it) contributes its data,
// spare, active-spare and failed-drive maps and, when it has one, the data
// drives of its original configuration no longer in use (transient drives).
// Logical drives sharing data drives with an earlier group join it (one
// pass, not transitive). Arrays seen before that have no logical drives are
// carried over after the discovered groups unless their drives now belong to
// one. Each group gets the OS node address of each of its logical drives,
// loses from its transient map every data and spare drive of the controller,
// and is published as array 0, 1, ... in the order the groups were made.
//
// After a failed command nothing is published: the arrays already below the
// controller stay as they are (their marks from this re-enumeration are
// cleared, so they are not dropped at the end of the controller's step).
#pragma once

#include "bmic/drive_map.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "foundation/list.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

typedef Common::list<_ArrayInfo> ArrayInfoList;

// Adds one record to the groups: the first group whose data drives share a
// drive with the record's is the match. Without a match a copy of the record
// is appended (its position answered). An existing record (a carried-over
// array) that matches is dropped and the match answered unchanged; a new
// record that matches ORs its six maps into the match's over the shorter
// length, makes the match roaming when it is, and ANDs the I/O-bypass flag.
ArrayInfoList::iterator MergeArrayInfo(ArrayInfoList& groups, const _ArrayInfo& record,
                                       bool existing);

class DiscoverArray : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverArray();
    ~DiscoverArray() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    // DiscoverArrayFilter.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

} // namespace Operations
