// Drive maps: sizes from the controller's maxima, the layouts the
// structure-bound maps read (replies built at the literal offsets of the
// structures), the bounds of loading and clearing, and value semantics.
#include "bmic/drive_map.h"
#include "tests/bmic/fixed_maxima.h"
#include "platform/sim/controller/sense_replies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <functional>
#include <vector>

using Platform::Sim::Bytes;
using Platform::Sim::PutReply16;
using Platform::Sim::SetReplyBit;

namespace {

using BmicTests::Maxima;

// The holder keeps its default size whatever the reply's length. The smaller of the two sizes
// bounds the copy, so a longer reply is cut and a shorter one fills only the front.
template <class T> Common::copy_ptr<T> Holder(const Bytes& bytes) {
    Common::copy_ptr<T> holder;
    std::memcpy(holder.Bytes(), bytes.data(), std::min<size_t>(bytes.size(), holder.ByteSize()));
    return holder;
}

// Walks the whole map upwards, so expected lists must be in ascending order. Bits that pad the
// last byte are included, since BitCount covers whole bytes.
std::vector<uint64_t> SetBits(const DriveMap& map) {
    std::vector<uint64_t> bits;
    for (uint64_t bit = 0; bit < map.BitCount(); ++bit) {
        if (map.IsBitSet(bit)) {
            bits.push_back(bit);
        }
    }
    return bits;
}

// Sizes round up to whole bytes: 33 drives need 5 bytes, which then offer 40 bits. Physical maps
// do not go below 16 bytes, so 32 drives still get 16, while 129 get 17. At 0xFFFF the rounding
// must not wrap in 16 bits; the result is 8192.
TEST(DriveMaps, SizesFollowTheControllerMaxima) {
    const struct {
        Platform::WORD maximum;
        uint64_t logicalBytes, physicalBytes;
    } cases[] = {{32, 4, 16}, {33, 5, 16}, {40, 5, 16}, {128, 16, 16}, {129, 17, 17},
                 {256, 32, 32}, {0xFFFF, 8192, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        Maxima device(c.maximum, c.maximum);
        LogicalDriveMap logical(device);
        PhysicalDriveMap physical(device);
        EXPECT_EQ(logical.GetByteLength(), c.logicalBytes);
        EXPECT_EQ(logical.BitCount(), c.logicalBytes * 8);
        EXPECT_EQ(physical.GetByteLength(), c.physicalBytes);
        EXPECT_EQ(logical.CountSetBits(), 0u);
    }
}

// Up to 128 drives the 16-byte map is read, even for 32 drives, and the legacy map is ignored.
// Above that only the extended map counts.
TEST(DriveMaps, IdentifyPresentMapByDriveCount) {
    // Legacy bit 3 (offset 18), 16-byte map bits 1 and 127 (offset 54),
    // extended map at 600 (position in the field at 162) bits 5, 128, 255.
    Bytes reply(1024, 0);
    SetReplyBit(reply, Platform::Sim::kIdentifyDrivePresentMap, 3);
    SetReplyBit(reply, Platform::Sim::kIdentifyBigDrivePresentMap, 1);
    SetReplyBit(reply, Platform::Sim::kIdentifyBigDrivePresentMap, 127);
    PutReply16(reply, Platform::Sim::kIdentifyExtendedDrivePresentOffset, 600);
    for (unsigned bit : {5u, 128u, 255u}) {
        SetReplyBit(reply, 600, bit);
    }
    auto holder = Holder<Dictionary::IDENTIFY_CONTROLLER>(reply);
    // At 129 drives the map has 17 bytes, or 136 bits, so bit 128 is seen and bit 255 is cut off.
    // At 256 all three extended bits appear.
    const struct {
        Platform::WORD drives;
        uint64_t bytes;
        std::vector<uint64_t> bits;
    } cases[] = {
        {32, 16, {1, 127}},
        {128, 16, {1, 127}},
        {129, 17, {5, 128}},
        {256, 32, {5, 128, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drives);
        Maxima device(32, c.drives);
        DrivePresentMap map(device, holder);
        EXPECT_EQ(map.GetByteLength(), c.bytes);
        EXPECT_EQ(SetBits(map), c.bits);
        // Bit 3 is set only in the legacy map, so seeing it would mean that the wrong field was
        // read. For more than 128 drives the check is always met.
        EXPECT_FALSE(map.IsBitSet(3) && c.drives <= 128);
    }
}

// Every instance reads its own fields: a bit in the 16-byte map, then one
// in the extended map at the position its offset field holds.
TEST(DriveMaps, EachInstanceReadsItsStructuresFields) {
    struct Case {
        const char* name;
        size_t size, big, offsetField;
        std::function<std::vector<uint64_t>(BMICDevice&, const Bytes&)> load;
    };
    // The argument is a null pointer that only carries the map type and is never dereferenced. The
    // inner function takes the structure type from the map's own holder, so a table row cannot
    // pair a map with the wrong structure.
    auto loader = [](auto* tag) {
        typedef typename std::remove_pointer<decltype(tag)>::type Map;
        typedef typename Map::HolderType::element_type Structure;
        return [](BMICDevice& device, const Bytes& bytes) {
            Map map(device, Holder<Structure>(bytes));
            return SetBits(map);
        };
    };
    const Case cases[] = {
        {"drive present", 1024, 54, 162, loader(static_cast<DrivePresentMap*>(nullptr))},
        {"external drives", 1024, 70, 164, loader(static_cast<ExternalDriveMap*>(nullptr))},
        {"non-disk", 1024, 86, 166, loader(static_cast<NonDiskMap*>(nullptr))},
        {"drive assignment", 1024, 98, 250, loader(static_cast<DriveAssignmentMap*>(nullptr))},
        {"spare assignment", 1024, 114, 252, loader(static_cast<SpareAssignmentMap*>(nullptr))},
        {"drive failure", 1536, 539, 1004, loader(static_cast<DriveFailureMap*>(nullptr))},
        {"replacement", 1536, 811, 1006, loader(static_cast<ReplacementDriveMap*>(nullptr))},
        {"active spare", 1536, 827, 1008, loader(static_cast<ActiveSpareMap*>(nullptr))},
        {"bus", 1536, 232, 407, loader(static_cast<BusMap*>(nullptr))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply(c.size, 0);
        SetReplyBit(reply, c.big, 9);
        // The extended map goes 40 bytes before the end: in a 1024-byte structure it starts at
        // 984, and its 32 bytes end at 1016, inside the bounds.
        PutReply16(reply, c.offsetField, static_cast<uint16_t>(c.size - 40));
        SetReplyBit(reply, c.size - 40, 200);
        // One reply serves both sizes. Bit 9 is set only in the 16-byte map and bit 200 only in
        // the extended one, so the single bit found tells which field was read.
        Maxima small(32, 128), large(32, 256);
        EXPECT_EQ(c.load(small, reply), (std::vector<uint64_t>{9}));
        EXPECT_EQ(c.load(large, reply), (std::vector<uint64_t>{200}));
    }
}

// An offset of 0 means that there is no extended map, not that it starts at the structure's first
// byte. A 32-byte map at 1000 would end at 1032, past 1024, and then not even the 24 bytes that
// fit are loaded.
TEST(DriveMaps, ExtendedOffsetZeroOrPastTheReplyReadsNothing) {
    Bytes reply(1024, 0xFF); // every byte set: any read would show
    const struct {
        const char* name;
        uint16_t position;
    } cases[] = {{"offset 0", 0}, {"past the reply", 1000}, {"wholly outside", 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutReply16(reply, Platform::Sim::kIdentifyExtendedDrivePresentOffset, c.position);
        Maxima device(32, 256);
        DrivePresentMap map(device, Holder<Dictionary::IDENTIFY_CONTROLLER>(reply));
        // The size still follows the controller, so callers get a full-length map with no bits
        // set.
        EXPECT_EQ(map.GetByteLength(), 32u);
        EXPECT_EQ(map.CountSetBits(), 0u);
    }
}

TEST(DriveMaps, ClearInStructureZeroesTheCopiesNotInUse) {
    Bytes filled(1024, 0xAA);
    // The extended position is set in the request and left 0 in the reply. Clearing at 900
    // therefore shows that ClearInStructure takes the offset from the structure it is given.
    PutReply16(filled, Platform::Sim::kIdentifyExtendedDrivePresentOffset, 900);
    auto reply = Holder<Dictionary::IDENTIFY_CONTROLLER>(Bytes(1024, 0));
    // True only if the whole range is zero. A false result therefore proves just that at least one
    // byte was left, not that the range is untouched.
    auto zeroed = [](const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& request, size_t at,
                     size_t length) {
        for (size_t i = at; i < at + length; ++i) {
            if (request.Bytes()[i] != 0) {
                return false;
            }
        }
        return true;
    };
    {
        SCOPED_TRACE("16-byte map in use");
        Maxima device(32, 128);
        DrivePresentMap map(device, reply);
        auto request = Holder<Dictionary::IDENTIFY_CONTROLLER>(filled);
        map.ClearInStructure(request);
        EXPECT_TRUE(zeroed(request, 18, 4));
        EXPECT_FALSE(zeroed(request, 54, 16));
        // The length cleared is the map's own 16 bytes, for 128 drives, so byte 916 must keep its
        // fill.
        EXPECT_TRUE(zeroed(request, 900, 16));
        EXPECT_EQ(request.Bytes()[916], 0xAA);
    }
    {
        SCOPED_TRACE("extended map in use");
        Maxima device(32, 256);
        DrivePresentMap map(device, reply);
        auto request = Holder<Dictionary::IDENTIFY_CONTROLLER>(filled);
        // Now both older copies are unused and get zeroed, while the extended area is left alone.
        map.ClearInStructure(request);
        EXPECT_TRUE(zeroed(request, 18, 4));
        EXPECT_TRUE(zeroed(request, 54, 16));
        EXPECT_FALSE(zeroed(request, 900, 1));
    }
    {
        SCOPED_TRACE("an offset running past the structure writes nothing there");
        Bytes nearEnd = filled;
        // 1020 plus 16 is 1036, past the 1024-byte structure, so the clear is skipped and not
        // shortened to the 4 bytes that fit.
        PutReply16(nearEnd, Platform::Sim::kIdentifyExtendedDrivePresentOffset, 1020);
        Maxima device(32, 128);
        DrivePresentMap map(device, reply);
        auto request = Holder<Dictionary::IDENTIFY_CONTROLLER>(nearEnd);
        map.ClearInStructure(request);
        EXPECT_FALSE(zeroed(request, 1020, 4));
    }
}

// Out-of-range bits read as clear, and setting or clearing them does nothing, also on a default
// map that has no bitmap at all.
TEST(DriveMaps, BitsBeyondTheMapAndCopies) {
    DriveMap empty;
    EXPECT_EQ(empty.CountSetBits(), 0u);
    EXPECT_FALSE(empty.IsBitSet(0));
    empty.SetBit(0); // no bitmap: nothing to change
    EXPECT_EQ(empty.CountSetBits(), 0u);

    Maxima device(40, 128);
    LogicalDriveMap map(device);
    map.SetBit(39);
    // Bit 40 would fall in a sixth byte, while 40 drives have only five.
    map.SetBit(40); // beyond the 40 bits
    EXPECT_EQ(SetBits(map), (std::vector<uint64_t>{39}));
    map.ClearBit(40);
    EXPECT_TRUE(map.IsBitSet(39));

    // A copy owns its own bits: changes to it must not show in the source.
    LogicalDriveMap copy(map);
    copy.SetBit(1);
    copy.ClearBit(39);
    EXPECT_EQ(SetBits(map), (std::vector<uint64_t>{39}));
    EXPECT_EQ(SetBits(copy), (std::vector<uint64_t>{1}));

    PhysicalDriveMap assigned(1);
    // Assigning through the base takes over the size as well as the bits, so a physical map can
    // end up with 5 bytes, below its usual 16. The source is changed afterwards to show that the
    // bits are not shared.
    static_cast<DriveMap&>(assigned) = map;
    map.ClearBit(39);
    EXPECT_EQ(assigned.GetByteLength(), 5u);
    EXPECT_EQ(SetBits(assigned), (std::vector<uint64_t>{39}));
}

// A default record has the sizes that 32 logical and 128 physical drives would give, with no bits
// set.
TEST(DriveMaps, ArrayInfoStartsWithSmallZeroMaps) {
    _ArrayInfo info;
    EXPECT_EQ(info.logicalDrives.GetByteLength(), 4u);
    for (const PhysicalDriveMap* map : {&info.dataDrives, &info.transientDataDrives,
                                        &info.spareDrives, &info.activeSpareDrives,
                                        &info.failedDrives}) {
        EXPECT_EQ(map->GetByteLength(), 16u);
        EXPECT_EQ(map->CountSetBits(), 0u);
    }
    EXPECT_EQ(info.namedValues.Size(), 0u);
    info.namedValues.PushBack(NamedValue{"stripe", 256});
    EXPECT_EQ(info.namedValues.Begin()->value, 256u);
}

} // namespace
