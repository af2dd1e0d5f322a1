// Per-drive array views: one entry per logical or physical drive, read out of
// a controller reply.
//
// Older firmware keeps such an array at a fixed place of the structure (room
// for 32 logical or 128 physical drives); newer firmware appends an extended
// array after the fixed part and stores its position in an offset field.
// Logical-drive views take the extended layout when the reply's
// dwFixedStructureLength lies past the offset field's position (the field is
// inside the fixed part), sized by the reply's wMaximumLogicalDevicesSupported;
// physical-drive views take it when the controller has more than 128 physical
// drives, sized by the controller's maximum.
//
// Bounds: a view reads only what the reply holds. When its array (or the
// offset field, or the fixed-length and maximum fields it decides by) lies
// outside the reply, or the offset field holds 0, the view is empty: no
// elements. An index at or past the element count has no element; callers
// publish nothing for it.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "dictionary/records.h"
#include "foundation/any.h"
#include "foundation/copy_ptr.h"

#include <cstddef>
#include <cstdint>

// The base every array view shares: a DriveMap whose bytes are elements of one
// width (1, 2 or 4 bytes, little-endian).
class DriveArrayView : public DriveMap {
public:
    DriveArrayView();
    ~DriveArrayView() override;

    // The number of elements the view holds (0 for an empty view).
    virtual std::uint64_t ElementCount() const;
    // Zeroes, in a request structure of `size` bytes, the legacy area when the
    // extended layout is in use (views without a legacy layout do nothing).
    virtual void ClearInStructure(unsigned char* structure, std::uint64_t size);

    // The element's unsigned value; false (value untouched) at or past the
    // element count.
    bool GetElement(std::uint64_t index, std::uint32_t& value) const;
    // The element's width in bytes in the layout chosen.
    unsigned GetElementWidth() const { return elementWidth; }
    bool IsExtended() const { return offsetFieldWidth != 0; }
    bool IsEmpty() const { return ElementCount() == 0; }

protected:
    // Sets the layout, allocates the zeroed buffer and loads it from the reply;
    // a load that finds nothing inside the reply leaves the view empty.
    void Build(const unsigned char* reply, std::uint64_t size, std::uint64_t offset,
               std::uint64_t length, bool scalarCopy, std::uint8_t fieldWidth, unsigned width);
    // Leaves the view empty (no buffer, byte length 0).
    void MakeEmpty();

    unsigned elementWidth;
};

namespace DriveArrayLayout {

// The little-endian unsigned value of `width` bytes at the offset; 0 when it
// lies outside the reply.
std::uint64_t ReadInside(const unsigned char* reply, std::uint64_t size, std::uint64_t offset,
                         unsigned width);

// The reply's dwFixedStructureLength and wMaximumLogicalDevicesSupported.
template <class Structure>
std::uint64_t FixedLength(const unsigned char* reply, std::uint64_t size) {
    return ReadInside(reply, size, offsetof(Structure, dwFixedStructureLength), 4);
}
template <class Structure>
std::uint64_t MaximumLogical(const unsigned char* reply, std::uint64_t size) {
    return ReadInside(reply, size, offsetof(Structure, wMaximumLogicalDevicesSupported), 2);
}

} // namespace DriveArrayLayout

// Logical-drive words; no legacy layout. Extended when the fixed length
// exceeds X: the reply's maximum words at the position held at X.
template <class Holder, std::size_t X, std::size_t XW>
class LogicalDriveWordArrayTemplate1 : public DriveMapTemplateBase<Holder>, public DriveArrayView {
public:
    typedef typename Holder::element_type Structure;

    LogicalDriveWordArrayTemplate1(BMICDevice&, const Holder& reply) {
        const unsigned char* bytes = reply.Bytes();
        std::uint64_t size = reply.ByteSize();
        if (DriveArrayLayout::FixedLength<Structure>(bytes, size) > X) {
            Build(bytes, size, X, DriveArrayLayout::MaximumLogical<Structure>(bytes, size) * 2,
                  false, XW, 2);
        }
    }
};

// Logical-drive bytes, always at the position held at X, as many as the
// controller's maximum number of logical drives.
template <class Holder, std::size_t X, std::size_t XW>
class LogicalDriveByteArrayTemplate1 : public DriveMapTemplateBase<Holder>, public DriveArrayView {
public:
    LogicalDriveByteArrayTemplate1(BMICDevice& device, const Holder& reply) {
        Build(reply.Bytes(), reply.ByteSize(), X, device.GetMaxLogicalDrives(), false, XW, 1);
    }
};

// Logical-drive status: LW bytes at L (legacy), or the reply's maximum words at
// the position held at X when the fixed length exceeds X.
template <class Holder, std::size_t L, std::size_t LW, std::size_t X, std::size_t XW>
class LogicalDriveByteWordArrayTemplate2 : public DriveMapTemplateBase<Holder>,
                                           public DriveArrayView {
public:
    typedef typename Holder::element_type Structure;

    LogicalDriveByteWordArrayTemplate2(BMICDevice&, const Holder& reply) {
        const unsigned char* bytes = reply.Bytes();
        std::uint64_t size = reply.ByteSize();
        if (DriveArrayLayout::FixedLength<Structure>(bytes, size) > X) {
            Build(bytes, size, X, DriveArrayLayout::MaximumLogical<Structure>(bytes, size) * 2,
                  false, XW, 2);
        } else {
            Build(bytes, size, L, LW, false, 0, 1);
        }
    }

    // The element as a typed value: 16-bit extended, 8-bit legacy; empty at or
    // past the element count.
    Common::Any Element(std::uint64_t index) const {
        std::uint32_t value = 0;
        if (!GetElement(index, value)) {
            return Common::Any();
        }
        if (elementWidth == 2) {
            return Common::Any(static_cast<std::uint16_t>(value));
        }
        return Common::Any(static_cast<std::uint8_t>(value));
    }

    void ClearInStructure(unsigned char* structure, std::uint64_t size) override {
        if (IsExtended()) {
            DriveMapLayout::ZeroInside(structure, size, L, LW);
        }
    }
};

// Logical-drive 32-bit values: LW bytes at L (legacy), or the reply's maximum
// values at the position held at X when the fixed length exceeds X.
template <class Holder, std::size_t L, std::size_t LW, std::size_t X, std::size_t XW>
class LogicalDriveDWordArrayTemplate2 : public DriveMapTemplateBase<Holder>,
                                        public DriveArrayView {
public:
    typedef typename Holder::element_type Structure;

    LogicalDriveDWordArrayTemplate2(BMICDevice&, const Holder& reply) {
        const unsigned char* bytes = reply.Bytes();
        std::uint64_t size = reply.ByteSize();
        if (DriveArrayLayout::FixedLength<Structure>(bytes, size) > X) {
            Build(bytes, size, X, DriveArrayLayout::MaximumLogical<Structure>(bytes, size) * 4,
                  false, XW, 4);
        } else {
            Build(bytes, size, L, LW, false, 0, 4);
        }
    }

    void ClearInStructure(unsigned char* structure, std::uint64_t size) override {
        if (IsExtended()) {
            DriveMapLayout::ZeroInside(structure, size, L, LW);
        }
    }
};

// Physical-drive bytes: only on controllers with more than 128 physical
// drives, one per drive at the position held at X; otherwise empty.
template <class Holder, std::size_t X, std::size_t XW>
class PhysicalDriveByteArrayTemplate1 : public DriveMapTemplateBase<Holder>,
                                        public DriveArrayView {
public:
    PhysicalDriveByteArrayTemplate1(BMICDevice& device, const Holder& reply) {
        Platform::WORD maximum = device.GetMaxPhysicalDrives();
        if (maximum > 128) {
            Build(reply.Bytes(), reply.ByteSize(), X, maximum, false, XW, 1);
        }
    }
};

// Physical drives: MW bytes at M on controllers with fewer than 129 physical
// drives, else one word per drive at the position held at X. The LW bytes at
// L are a still older copy that is never read.
template <class Holder, std::size_t L, std::size_t LW, std::size_t M, std::size_t MW,
          std::size_t X, std::size_t XW>
class PhysicalDriveByteByteWordArrayTemplate3 : public DriveMapTemplateBase<Holder>,
                                                public DriveArrayView {
public:
    PhysicalDriveByteByteWordArrayTemplate3(BMICDevice& device, const Holder& reply) {
        Platform::WORD maximum = device.GetMaxPhysicalDrives();
        if (maximum < 129) {
            Build(reply.Bytes(), reply.ByteSize(), M, MW, false, 0, 1);
        } else {
            Build(reply.Bytes(), reply.ByteSize(), X, static_cast<std::uint64_t>(maximum) * 2,
                  false, XW, 2);
        }
    }

    void ClearInStructure(unsigned char* structure, std::uint64_t size) override {
        DriveMapLayout::ZeroInside(structure, size, L, LW);
        if (IsExtended()) {
            DriveMapLayout::ZeroInside(structure, size, M, MW);
        }
    }
};

// One bit per logical drive: a fixed length of 9 or less gives the 32-bit map
// at L, copied as one value; otherwise (maximum + 7) / 8 bytes at the position
// held at X. Its elements are bits: the count is the bit count.
template <class Holder, std::size_t L, std::size_t LW, std::size_t X, std::size_t XW>
class LogicalDriveDriveMapTemplate2 : public DriveMapTemplateBase<Holder>, public DriveArrayView {
public:
    typedef typename Holder::element_type Structure;

    LogicalDriveDriveMapTemplate2(BMICDevice&, const Holder& reply) {
        const unsigned char* bytes = reply.Bytes();
        std::uint64_t size = reply.ByteSize();
        if (DriveArrayLayout::FixedLength<Structure>(bytes, size) > X) {
            Build(bytes, size, X,
                  (DriveArrayLayout::MaximumLogical<Structure>(bytes, size) + 7) / 8, false, XW, 1);
        } else {
            Build(bytes, size, L, LW, true, 0, 1);
        }
    }

    std::uint64_t ElementCount() const override { return BitCount(); }

    void ClearInStructure(unsigned char* structure, std::uint64_t size) override {
        if (IsExtended()) {
            DriveMapLayout::ZeroInside(structure, size, L, LW);
        }
    }
};

// The instances the logical-drive read uses.
typedef LogicalDriveWordArrayTemplate1<Common::copy_ptr<Dictionary::ERASE_STATE>, 4, 4>
    LogicalDriveEraseStateView;
typedef LogicalDriveByteArrayTemplate1<Common::copy_ptr<Dictionary::SURFACE_STATUS>, 1442, 4>
    InitializationPercentView;
typedef LogicalDriveByteWordArrayTemplate2<Common::copy_ptr<Dictionary::SURFACE_STATUS>, 1230, 32,
                                           1394, 4>
    SurfaceAnalysisStatusView;
typedef LogicalDriveDWordArrayTemplate2<Common::copy_ptr<Dictionary::SURFACE_STATUS>, 270, 128,
                                        1398, 4>
    SurfaceAnalysisPassTimeView;
typedef LogicalDriveDWordArrayTemplate2<Common::copy_ptr<Dictionary::SURFACE_STATUS>, 398, 128,
                                        1402, 4>
    SurfaceAnalysisPassCountView;
typedef LogicalDriveDWordArrayTemplate2<Common::copy_ptr<Dictionary::SURFACE_STATUS>, 590, 128,
                                        1410, 4>
    BlocksReassignedView;
typedef PhysicalDriveByteArrayTemplate1<Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS>, 1016, 2>
    DriveRebuildPercentView;
typedef PhysicalDriveByteByteWordArrayTemplate3<Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS>,
                                                499, 32, 843, 128, 1012, 2>
    SpareToReplaceView;
typedef LogicalDriveDriveMapTemplate2<Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS>, 0, 4, 9, 2>
    CacheDisabledMap;
