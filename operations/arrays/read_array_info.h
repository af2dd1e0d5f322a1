// ReadArrayInfo (OPERATION_READ_ARRAY_INFO): an array's sizes, interface,
// alignment, label, layout, status and, in the bottom-up pass, its type.
//
// Top-down, in order:
//   drive survey  identify (0x15) of every data drive through the array,
//                 each with a result of its own: the smallest total block
//                 count (the 64-bit count only when the controller supports
//                 drives over 2 TiB and the 32-bit one is all ones) with that
//                 drive's reserved blocks and block size; the alignment as the
//                 least common multiple of the physical and logical block
//                 size, recomputed per drive; erasing from every drive seen.
//                 A failed identify or a drive without bit 0 of bDeviceFlags
//                 gives sizes 0 and alignment 512, and the interface texts of
//                 the first data drive that has the bit.
//   label         A..Z, AA.. from the array number
//   layout        operations/arrays/array_layout.h
//   spare check   the spares of the array's spare map with a total block
//                 count, compared unsigned with the smallest data drive
//   status        the first matching row (failed drive, drives not ok,
//                 erasing, gaps, small spare, initialising, ok); skipped
//                 when a layout command failed
//   predictive spare  with the controller's predictive spare rebuild
//                 enabled: whether a data drive of the array failed by it
// Bottom-up: the array type from its logical drives' types; a split-mirror
// set whose partner array holds another number of logical drives is an
// orphaned backup (or plain data), and its logical drives are retyped.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadArrayInfo : public Schema::VisitorArray,
                      public Core::DeviceOperation,
                      public Core::CapabilityPublisher {
public:
    ReadArrayInfo();
    ~ReadArrayInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Array& device) override;
};

// The letters of an array number: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
std::string ArrayLabel(std::uint16_t number);

} // namespace Operations
