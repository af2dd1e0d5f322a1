// Drive maps: bitmaps with one bit per drive (bit n in byte n / 8 under
// 1 << (n % 8)), read from controller structures.
//
// A structure can carry a set three times: a 32-bit legacy map, a 16-byte map
// (up to 128 physical drives) and, on controllers with more, an extended map
// of (maximum + 7) / 8 bytes at the position held in a 16-bit offset field.
// The structure-bound maps (PhysicalDriveDriveMapTemplate3) load the 16-byte
// map on controllers with at most 128 physical drives and the extended map
// otherwise; the legacy map is never loaded, only cleared in requests.
//
// Reads and writes stay inside the structure holder: a map (or an offset
// field) that would run past it is not read and stays all zero, and an
// extended-map offset field of 0 means an empty map (0 would point at the
// structure's own header).
#pragma once

#include "bmic/bmic_device.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "foundation/named_value.h"

#include <cstddef>
#include <cstdint>

class DriveMap {
public:
    // An empty map: no bitmap, source offset 0, byte length 0, scalar flag
    // set, offset-field width 0.
    DriveMap();
    DriveMap(const DriveMap& other);
    // Copies bytes, offset, length and flags; the target keeps its class.
    DriveMap& operator=(const DriveMap& other);
    virtual ~DriveMap();

    // Byte length x 8.
    virtual std::uint64_t BitCount() const;

    std::uint64_t CountSetBits() const;
    // False for any bit at or beyond BitCount.
    bool IsBitSet(std::uint64_t bit) const;
    // No effect at or beyond BitCount.
    void SetBit(std::uint64_t bit);
    void ClearBit(std::uint64_t bit);

    // A new all-zero bitmap of byte-length bytes.
    void AllocateBitmap();

    // Copies the map out of a reply structure of `size` bytes (see the file
    // comment for the bounds); false when nothing was copied (the map, or its
    // offset field, lies outside, or the offset field holds 0).
    bool LoadFromBytes(const unsigned char* structure, std::uint64_t size);
    template <class T> bool LoadFrom(const Common::copy_ptr<T>& reply) {
        return LoadFromBytes(reply.Bytes(), reply.ByteSize());
    }

    const unsigned char* Bytes() const { return bitmap.Bytes(); }
    std::uint64_t GetByteLength() const { return byteLength; }
    std::uint64_t GetSourceOffset() const { return sourceOffset; }
    bool IsScalar() const { return scalar; }
    std::uint8_t GetOffsetFieldWidth() const { return offsetFieldWidth; }

protected:
    void SetLayout(std::uint64_t offset, std::uint64_t length, bool scalarCopy,
                   std::uint8_t fieldWidth);

    Common::copy_ptr<unsigned char> bitmap;
    std::uint64_t sourceOffset;
    std::uint64_t byteLength;
    bool scalar;
    std::uint8_t offsetFieldWidth;
};

// One bit per logical drive: 4 bytes on controllers with at most 32, else
// (maximum + 7) / 8.
class LogicalDriveMap : public DriveMap {
public:
    explicit LogicalDriveMap(BMICDevice& device);
    // A zeroed map of the byte length.
    explicit LogicalDriveMap(std::uint64_t byteLength);
};

// One bit per physical drive: 16 bytes on controllers with at most 128, else
// (maximum + 7) / 8.
class PhysicalDriveMap : public DriveMap {
public:
    explicit PhysicalDriveMap(BMICDevice& device);
    explicit PhysicalDriveMap(std::uint64_t byteLength);
};

// Base of the maps bound to one controller structure (holder type: a
// Common::copy_ptr of the structure).
template <class Holder> class DriveMapTemplateBase {
public:
    typedef Holder HolderType;
};

namespace DriveMapLayout {

// Zeroes `length` bytes at `offset` when they lie inside the structure.
void ZeroInside(unsigned char* structure, std::uint64_t size, std::uint64_t offset,
                std::uint64_t length);
// The little-endian 16-bit value at the offset; 0 when outside.
std::uint16_t Read16Inside(const unsigned char* structure, std::uint64_t size,
                           std::uint64_t offset);

} // namespace DriveMapLayout

// The physical-drive map of one structure: legacy map at L (4 bytes), 16-byte
// map at M, extended-map offset field at X (2 bytes).
template <class Holder, std::size_t L, std::size_t LW, std::size_t M, std::size_t MW,
          std::size_t X, std::size_t XW>
class PhysicalDriveDriveMapTemplate3 : public DriveMapTemplateBase<Holder>, public DriveMap {
public:
    static_assert(LW == 4 && MW == 16 && XW == 2, "legacy u32, 16-byte map, u16 offset field");

    PhysicalDriveDriveMapTemplate3(BMICDevice& device, const Holder& reply) {
        ChooseLayout(device);
        AllocateBitmap();
        LoadFrom(reply);
    }

    // At most 128 physical drives: the 16-byte map in place; otherwise the
    // extended map at the position held at X. Never the legacy map.
    void ChooseLayout(BMICDevice& device) {
        Platform::WORD maximum = device.GetMaxPhysicalDrives();
        if (maximum <= 128) {
            SetLayout(M, MW, false, 0);
        } else {
            SetLayout(X, (static_cast<std::uint64_t>(maximum) + 7) / 8, false, XW);
        }
    }

    // Zeroes, in a request structure of `size` bytes, the copies of the map
    // not in use: the legacy map; the 16-byte map when the extended one is in
    // use, else the extended map when its offset field is not 0.
    virtual void ClearInStructure(unsigned char* structure, std::uint64_t size) {
        DriveMapLayout::ZeroInside(structure, size, L, LW);
        if (offsetFieldWidth != 0) {
            DriveMapLayout::ZeroInside(structure, size, M, MW);
            return;
        }
        std::uint16_t position = DriveMapLayout::Read16Inside(structure, size, X);
        if (position != 0) {
            DriveMapLayout::ZeroInside(structure, size, position, byteLength);
        }
    }
    void ClearInStructure(Holder& request) { ClearInStructure(request.Bytes(), request.ByteSize()); }
};

#define VASK_DRIVE_MAP(Name, Structure, Legacy, Big, Offset)                                     \
    typedef PhysicalDriveDriveMapTemplate3<                                                       \
        Common::copy_ptr<Dictionary::Structure>, offsetof(Dictionary::Structure, Legacy), 4,     \
        offsetof(Dictionary::Structure, Big), 16, offsetof(Dictionary::Structure, Offset), 2>    \
        Name

VASK_DRIVE_MAP(DrivePresentMap, IDENTIFY_CONTROLLER, dwDrivePresentMap, pbBigDrivePresentMap,
               wOffsetToExtendedDrivePresentMap);
VASK_DRIVE_MAP(ExternalDriveMap, IDENTIFY_CONTROLLER, dwExternalDriveMap, pbBigExternalDriveMap,
               wOffsetToExtendedExternalDriveMap);
VASK_DRIVE_MAP(NonDiskMap, IDENTIFY_CONTROLLER, dwNonDiskMap, pbBigNonDiskMap,
               wOffsetToExtendedNonDiskMap);
VASK_DRIVE_MAP(DriveAssignmentMap, LOGICAL_DRIVE_CONFIG, dwDriveAssignmentMap,
               pbBigDriveAssignmentMap, wOffsetToExtendedDriveAssignmentMap);
VASK_DRIVE_MAP(SpareAssignmentMap, LOGICAL_DRIVE_CONFIG, dwSpareAssignmentMap,
               pbBigSpareAssignmentMap, wOffsetToExtendedSpareAssignmentMap);
VASK_DRIVE_MAP(DriveFailureMap, LOGICAL_DRIVE_STATUS, dwDriveFailureMap, pbBigDriveFailureMap,
               wOffsetToExtendedDriveFailureMap);
VASK_DRIVE_MAP(ReplacementDriveMap, LOGICAL_DRIVE_STATUS, dwReplacementDriveMap,
               pbBigReplacementDriveMap, wOffsetToExtendedReplacementDriveMap);
VASK_DRIVE_MAP(ActiveSpareMap, LOGICAL_DRIVE_STATUS, dwActiveSpareMap, pbBigActiveSpareMap,
               wOffsetToExtendedActiveSpareMap);
VASK_DRIVE_MAP(BusMap, SENSE_BUS_PARAMETERS, dwBusMap, pbBigBusMap, wOffsetToExtendedBusMap);

#undef VASK_DRIVE_MAP

// The per-array record of array discovery: the array's logical drives, then
// its data, transient data, spare, active spare and failed drives, named
// values, a value and a flag (set by array discovery). Default: a 4-byte
// logical-drive map and 16-byte physical-drive maps, all zero.
struct _ArrayInfo {
    _ArrayInfo();

    LogicalDriveMap logicalDrives;
    PhysicalDriveMap dataDrives;
    PhysicalDriveMap transientDataDrives;
    PhysicalDriveMap spareDrives;
    PhysicalDriveMap activeSpareDrives;
    PhysicalDriveMap failedDrives;
    NamedValueList namedValues;
    std::uint32_t value;
    bool flag;
};
