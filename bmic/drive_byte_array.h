// A controller structure seen as one byte per physical device number: a
// fixed array of FixedWidth bytes at FixedOffset on controllers with at most
// 128 physical devices, else an extended array of maximum bytes at the
// position held in the little-endian field at OffsetField (OffsetWidth
// bytes). The layout is chosen once from the controller's maximum.
//
// Loading copies only bytes that lie inside the reply (the rest stay zero);
// clearing in a structure zeroes only bytes inside it, and nothing when the
// extended array's position is 0.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "foundation/copy_ptr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <class Holder, std::size_t FixedOffset, std::size_t FixedWidth, std::size_t OffsetField,
          std::size_t OffsetWidth>
class PhysicalDriveByteArrayTemplate2 {
public:
    static_assert(OffsetWidth == 2, "the extended array's position is a 16-bit field");

    explicit PhysicalDriveByteArrayTemplate2(BMICDevice& device) {
        const std::uint64_t maximum = device.GetMaxPhysicalDrives();
        if (maximum <= 128) {
            length = std::min<std::uint64_t>(maximum, FixedWidth);
            offset = FixedOffset;
            offsetWidth = 0;
        } else {
            length = maximum;
            offset = OffsetField;
            offsetWidth = OffsetWidth;
        }
        bytes = Common::copy_ptr<unsigned char>(length);
    }
    PhysicalDriveByteArrayTemplate2(BMICDevice& device, const Holder& reply)
        : PhysicalDriveByteArrayTemplate2(device) {
        Load(reply.Bytes(), reply.Bytes() != nullptr ? reply.ByteSize() : 0);
    }
    virtual ~PhysicalDriveByteArrayTemplate2() = default;

    virtual std::uint64_t GetLength() const { return length; }
    // The byte of a device number; 0 at or beyond the length.
    unsigned char Get(std::uint64_t device) const {
        return device < length ? bytes.Bytes()[device] : 0;
    }

    void Load(const unsigned char* structure, std::uint64_t size) {
        std::memset(bytes.Bytes(), 0, static_cast<std::size_t>(length));
        std::uint64_t start = offset;
        if (offsetWidth != 0) {
            start = DriveMapLayout::Read16Inside(structure, size, OffsetField);
            if (start == 0) {
                return;
            }
        }
        for (std::uint64_t i = 0; i < length && start + i < size; ++i) {
            bytes.Bytes()[i] = structure[start + i];
        }
    }

    virtual void ClearInStructure(unsigned char* structure, std::uint64_t size) {
        if (offsetWidth == 0) {
            DriveMapLayout::ZeroInside(structure, size, FixedOffset, FixedWidth);
            return;
        }
        const std::uint16_t position = DriveMapLayout::Read16Inside(structure, size, OffsetField);
        if (position != 0) {
            DriveMapLayout::ZeroInside(structure, size, position, length);
        }
    }
    void ClearInStructure(Holder& structure) {
        ClearInStructure(structure.Bytes(), structure.ByteSize());
    }

private:
    Common::copy_ptr<unsigned char> bytes = Common::copy_ptr<unsigned char>::WithoutBlock();
    std::uint64_t offset = FixedOffset;
    std::uint64_t length = 0;
    std::uint8_t offsetWidth = 0;
};

// The identify-LED flags of the maintenance state (opcode 0x17 / 0x16).
typedef PhysicalDriveByteArrayTemplate2<Common::copy_ptr<Dictionary::MAINTENANCE_OPERATION>, 8,
                                        256, 264, 2>
    MaintenanceFlags;
