// Per-drive array views: the layout each view picks at its boundaries, the
// elements it gives, and the bounds (offsets past the reply, indexes past the
// count, replies too short for the fields the choice is made by). Replies are
// built at the literal offsets of the structures.
#include "bmic/drive_array_views.h"
#include "platform/sim/controller/sense_replies.h"
#include "tests/bmic/fixed_maxima.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using BmicTests::Maxima;
using Platform::Sim::Bytes;
using Platform::Sim::PutReply16;
using Platform::Sim::PutReply32;

namespace {

// A holder of exactly the reply's bytes (a short reply stays short).
template <class T> Common::copy_ptr<T> Received(const Bytes& bytes) {
    // The holder is sized by the byte count and not by the structure, so a view reading beyond a
    // short reply leaves the allocation, where a sanitizer can see it.
    Common::copy_ptr<T> holder(bytes.size());
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(holder.Bytes(), bytes.data(), bytes.size());
    }
    return holder;
}

// Reads every index below ElementCount through GetElement and expects each read to succeed. EXPECT
// is used because a fatal ASSERT cannot appear in a function that returns a value.
std::vector<uint32_t> Elements(const DriveArrayView& view) {
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < view.ElementCount(); ++i) {
        uint32_t value = 0;
        EXPECT_TRUE(view.GetElement(i, value));
        out.push_back(value);
    }
    return out;
}

// Grows the reply with zeros when the offset lies past its end and keeps the bytes already there,
// so callers may write fields in any order.
void Put8(Bytes& reply, size_t offset, uint8_t value) {
    if (reply.size() < offset + 1) {
        reply.resize(offset + 1, 0);
    }
    reply[offset] = value;
}

// SURFACE_STATUS offsets.
constexpr size_t kSurfaceMaxLogical = 1426;
// The dword here decides the layout: each surface view compares it with the position of its own
// offset field.
constexpr size_t kSurfaceFixedLength = 1430;

// A SURFACE_STATUS with legacy status bytes 0x11, 0x22 at 1230 and legacy
// dwords 7 / 8 / 9 in entry 0 of 270 / 398 / 590; extended arrays of 40
// drives at 2000 (status words), 2100 (pass time), 2300 (pass count), 2500
// (reassigned), each with entry 35 set.
Bytes SurfaceReply(uint32_t fixedLength) {
    Bytes reply(8192, 0);
    reply[1230] = 0x11;
    reply[1231] = 0x22;
    PutReply32(reply, 270, 7);
    PutReply32(reply, 398, 8);
    PutReply32(reply, 590, 9);
    PutReply16(reply, kSurfaceMaxLogical, 40);
    PutReply32(reply, kSurfaceFixedLength, fixedLength);
    // These four dwords hold the positions of the extended arrays. With 40 entries the arrays end
    // at 2080, 2260, 2460 and 2660, so none runs into the next.
    PutReply32(reply, 1394, 2000);
    PutReply32(reply, 1398, 2100);
    PutReply32(reply, 1402, 2300);
    PutReply32(reply, 1410, 2500);
    // Entry 35 lies beyond the 32 legacy entries, so its value can come only from an extended
    // array. The status words are two bytes wide, which puts it at 2070; the dword arrays step by
    // four, which puts the pass time at 2240.
    PutReply16(reply, 2000 + 35 * 2, 0x1234);
    PutReply32(reply, 2100 + 35 * 4, 70000);
    PutReply32(reply, 2300 + 35 * 4, 71000);
    PutReply32(reply, 2500 + 35 * 4, 72000);
    return reply;
}

// A view turns extended once the fixed length is greater than the position of its offset field.
// The status field is at 1394, so a length of 1394 still means legacy and 1395 means extended.
// Each view has its own threshold, so one reply can be extended for one view and legacy for
// another.
TEST(DriveArrayViews, SurfaceViewsSwitchToTheExtendedLayoutPastTheirOffsetField) {
    typedef Common::copy_ptr<Dictionary::SURFACE_STATUS> Holder;
    struct Case {
        const char* view;
        uint32_t fixedLength;
        bool extended;
        uint64_t count;
        uint32_t first, at35;
    };
    // Each pair of rows sits on either side of one threshold. Extended rows expect 0 in element 0
    // because only entry 35 of those arrays is filled, while legacy rows expect the value planted
    // in the old area. The last column is checked only when the count exceeds 35.
    const Case cases[] = {
        {"status", 1394, false, 32, 0x11, 0},       {"status", 1395, true, 40, 0, 0x1234},
        {"pass time", 1398, false, 32, 7, 0},      {"pass time", 1399, true, 40, 0, 70000},
        {"pass count", 1402, false, 32, 8, 0},     {"pass count", 1403, true, 40, 0, 71000},
        {"reassigned", 1410, false, 32, 9, 0},     {"reassigned", 1411, true, 40, 0, 72000},
    };
    // The extended count of 40 is the number in the reply at 1426. The device allows 64, so a view
    // sized by the device alone would fail here.
    Maxima device(64, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " " + std::to_string(c.fixedLength));
        Holder reply = Received<Dictionary::SURFACE_STATUS>(SurfaceReply(c.fixedLength));
        std::string name = c.view;
        std::unique_ptr<DriveArrayView> view;
        if (name == "status") {
            view.reset(new SurfaceAnalysisStatusView(device, reply));
        } else if (name == "pass time") {
            view.reset(new SurfaceAnalysisPassTimeView(device, reply));
        } else if (name == "pass count") {
            view.reset(new SurfaceAnalysisPassCountView(device, reply));
        } else {
            view.reset(new BlocksReassignedView(device, reply));
        }
        EXPECT_EQ(view->IsExtended(), c.extended);
        EXPECT_EQ(view->ElementCount(), c.count);
        std::vector<uint32_t> elements = Elements(*view);
        // Must be fatal: the lines below index the vector, and a wrong count could take them out
        // of bounds.
        ASSERT_EQ(elements.size(), c.count);
        EXPECT_EQ(elements[0], c.first);
        if (c.count > 35) {
            EXPECT_EQ(elements[35], c.at35);
        }
        // The first index past the end must fail and leave the caller's variable as it was, which
        // a recognisable starting value makes visible.
        uint32_t value = 0xABCD;
        EXPECT_FALSE(view->GetElement(c.count, value));
        EXPECT_EQ(value, 0xABCDu);
    }
}

// The type held by the returned value follows the layout's element width. The byte 0x22 prints as
// the number 34 and not as a character, and the word 0x1234 prints as 4660.
TEST(DriveArrayViews, StatusElementIsAByteLegacyAndAWordExtended) {
    Maxima device(64, 128);
    SurfaceAnalysisStatusView legacy(device,
                                     Received<Dictionary::SURFACE_STATUS>(SurfaceReply(1394)));
    SurfaceAnalysisStatusView extended(device,
                                       Received<Dictionary::SURFACE_STATUS>(SurfaceReply(1395)));
    Common::Any byte = legacy.Element(1);
    Common::Any word = extended.Element(35);
    EXPECT_TRUE(byte.Type() == typeid(uint8_t));
    EXPECT_EQ(byte.ToString(), "34");
    EXPECT_TRUE(word.Type() == typeid(uint16_t));
    EXPECT_EQ(word.ToString(), "4660");
    // Index 32 is the first past the legacy count and index 40 the first past the extended one;
    // both give an empty value.
    EXPECT_TRUE(legacy.Element(32).IsEmpty());
    EXPECT_TRUE(extended.Element(40).IsEmpty());
}

// The erase words have no legacy form, so a fixed length that does not pass the offset field at 4
// leaves the view empty. At 5 the view reads three words from 100, and the one planted at 104 is
// element 2.
TEST(DriveArrayViews, EraseViewExistsOnlyPastTheFixedPartsOffsetField) {
    Maxima device(64, 128);
    for (uint32_t fixedLength : {4u, 5u}) {
        SCOPED_TRACE(fixedLength);
        Bytes reply(512, 0);
        PutReply32(reply, 4, 100); // logical-drive erase words at 100
        PutReply16(reply, 10, 3);  // maximum logical drives
        PutReply32(reply, 16, fixedLength);
        PutReply16(reply, 100 + 2 * 2, 0x2AE2);
        LogicalDriveEraseStateView view(device, Received<Dictionary::ERASE_STATE>(reply));
        if (fixedLength == 4) {
            EXPECT_TRUE(view.IsEmpty());
        } else {
            EXPECT_EQ(Elements(view), (std::vector<uint32_t>{0, 0, 0x2AE2}));
        }
    }
}

// The fixed length of 1443 is just past the offset field at 1442, so the percentages are present.
// Their count is the controller's 8 logical drives and not the 40 the reply states at 1426.
TEST(DriveArrayViews, InitializationPercentagesAreSizedByTheController) {
    Bytes reply = SurfaceReply(1443);
    PutReply32(reply, 1442, 3000);
    Put8(reply, 3000 + 5, 42);
    Maxima device(8, 128);
    InitializationPercentView view(device, Received<Dictionary::SURFACE_STATUS>(reply));
    EXPECT_EQ(view.ElementCount(), 8u);
    uint32_t value = 0;
    EXPECT_TRUE(view.GetElement(5, value));
    EXPECT_EQ(value, 42u);
}

// Here the choice of layout rests on the controller's physical drive maximum: 128 reads the bytes
// at 843, and 256 follows the offset fields at 1012 and 1016.
TEST(DriveArrayViews, PhysicalViewsFollowTheControllersDriveCount) {
    Bytes reply(1536, 0);
    Put8(reply, 843 + 100, 7);          // spare-to-replace byte for drive 100
    PutReply16(reply, 1012, 1600);      // extended spare-to-replace words
    PutReply16(reply, 1016, 1100);      // rebuild percentages
    PutReply16(reply, 1600 + 200 * 2, 0x0102);
    Put8(reply, 1100 + 200, 55);
    // The reply has to hold all 256 words, from 1600 up to 2112, because an array that runs past
    // the reply gives an empty view.
    reply.resize(1600 + 256 * 2, 0);
    auto holder = Received<Dictionary::LOGICAL_DRIVE_STATUS>(reply);

    // Both devices are given the same holder, so any difference between the views comes from the
    // drive maximum.
    Maxima small(32, 128), large(32, 256);
    SpareToReplaceView legacy(small, holder);
    DriveRebuildPercentView noPercentages(small, holder);
    EXPECT_FALSE(legacy.IsExtended());
    EXPECT_EQ(legacy.ElementCount(), 128u);
    uint32_t value = 0;
    EXPECT_TRUE(legacy.GetElement(100, value));
    EXPECT_EQ(value, 7u);
    // The offset at 1016 is filled in, yet a 128-drive controller gets no percentages: this view
    // has no legacy array to fall back on.
    EXPECT_TRUE(noPercentages.IsEmpty());

    SpareToReplaceView extended(large, holder);
    DriveRebuildPercentView percentages(large, holder);
    EXPECT_EQ(extended.ElementCount(), 256u);
    EXPECT_TRUE(extended.GetElement(200, value));
    EXPECT_EQ(value, 0x0102u);
    EXPECT_EQ(percentages.ElementCount(), 256u);
    EXPECT_TRUE(percentages.GetElement(200, value));
    EXPECT_EQ(value, 55u);
}

// The threshold is again the position of the offset field, here 9. Up to it the map is the dword
// at 0 with 32 bits; from 10 on it is a byte array at 100, sized by the reply's 64 drives as 8
// bytes. Drive 40 is bit 0 of byte 5.
TEST(DriveArrayViews, CacheDisabledMapIsAScalarUpToFixedLengthNine) {
    Bytes reply(512, 0);
    PutReply32(reply, 0, 0x80000001u); // drives 0 and 31
    PutReply16(reply, 9, 100);         // extended map position
    PutReply16(reply, 20, 64);         // maximum logical drives
    reply[100 + 5] = 0x01;             // drive 40
    Maxima device(64, 128);
    for (uint32_t fixedLength : {9u, 10u}) {
        SCOPED_TRACE(fixedLength);
        PutReply32(reply, 24, fixedLength);
        CacheDisabledMap map(device, Received<Dictionary::CACHE_CONFIG_STATUS>(reply));
        if (fixedLength == 9) {
            EXPECT_TRUE(map.IsScalar());
            EXPECT_EQ(map.ElementCount(), 32u);
            EXPECT_TRUE(map.IsBitSet(0));
            EXPECT_TRUE(map.IsBitSet(31));
            EXPECT_FALSE(map.IsBitSet(40));
        } else {
            EXPECT_EQ(map.GetByteLength(), 8u);
            EXPECT_EQ(map.ElementCount(), 64u);
            // Drive 0 is set only in the scalar, so this shows that the two forms are not merged.
            EXPECT_FALSE(map.IsBitSet(0));
            EXPECT_TRUE(map.IsBitSet(40));
        }
    }
}

// Offsets past the reply, an offset field of 0, and replies too short for
// their fields all give empty views; nothing past the reply is read (the
// sanitizers watch the copies).
TEST(DriveArrayViews, ArraysOutsideTheReplyGiveEmptyViews) {
    // 256 physical drives make the spare-to-replace and rebuild views use their offset fields; 64
    // logical drives size the initialization percentages.
    Maxima device(64, 256);
    struct Case {
        const char* name;
        std::function<uint64_t()> count;
    };
    // A fixed length of 1500 passes every surface offset field used below, so each view takes the
    // extended path and meets its bad offset.
    Bytes farSurface = SurfaceReply(1500);
    PutReply32(farSurface, 1394, 8190);        // 40 words from 8190: past 8192
    PutReply32(farSurface, 1398, 0);           // no extended pass times
    // The end of the 160-byte array would wrap to 0x90 in 32-bit arithmetic and seem to lie inside
    // the reply, so the bounds check must not overflow.
    PutReply32(farSurface, 1402, 0xFFFFFFF0u); // far outside
    PutReply32(farSurface, 1442, 8191);        // 64 bytes from 8191
    // At 600 bytes the fixed length itself is absent. The legacy status bytes at 1230 are missing
    // too, and the reassigned dwords at 590 would end at 718, so only their first entries would
    // fit.
    Bytes shortSurface(600, 0xFF);             // legacy arrays cut at 600
    Bytes statusReply(1018, 0);                // both u16 offset fields cut short
    PutReply16(statusReply, 1012, 0);
    Bytes tinyCache(2, 0xFF);
    // Each function builds its holder and view when called, so a failure during construction is
    // also reported under the case name. The captured references stay valid because the calls are
    // made within this test.
    const Case cases[] = {
        {"status words past the end",
         [&] { return SurfaceAnalysisStatusView(device, Received<Dictionary::SURFACE_STATUS>(farSurface)).ElementCount(); }},
        {"pass time offset 0",
         [&] { return SurfaceAnalysisPassTimeView(device, Received<Dictionary::SURFACE_STATUS>(farSurface)).ElementCount(); }},
        {"pass count offset far outside",
         [&] { return SurfaceAnalysisPassCountView(device, Received<Dictionary::SURFACE_STATUS>(farSurface)).ElementCount(); }},
        {"percentages past the end",
         [&] { return InitializationPercentView(device, Received<Dictionary::SURFACE_STATUS>(farSurface)).ElementCount(); }},
        {"legacy status cut short",
         [&] { return SurfaceAnalysisStatusView(device, Received<Dictionary::SURFACE_STATUS>(shortSurface)).ElementCount(); }},
        {"legacy reassigned cut short",
         [&] { return BlocksReassignedView(device, Received<Dictionary::SURFACE_STATUS>(shortSurface)).ElementCount(); }},
        {"spare-to-replace offset 0",
         [&] { return SpareToReplaceView(device, Received<Dictionary::LOGICAL_DRIVE_STATUS>(statusReply)).ElementCount(); }},
        {"rebuild percentage offset field cut",
         [&] { return DriveRebuildPercentView(device, Received<Dictionary::LOGICAL_DRIVE_STATUS>(statusReply)).ElementCount(); }},
        {"cache map in a 2-byte reply",
         [&] { return CacheDisabledMap(device, Received<Dictionary::CACHE_CONFIG_STATUS>(tinyCache)).ElementCount(); }},
        {"erase words in an empty reply",
         [&] { return LogicalDriveEraseStateView(device, Received<Dictionary::ERASE_STATE>(Bytes())).ElementCount(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.count(), 0u);
    }
}

// Clearing is driven by the layout the view chose from the reply, but it writes to a separate
// request. An extended view zeroes its legacy area; a legacy view leaves that area alone because
// it is the one in use.
TEST(DriveArrayViews, ClearZeroesTheLegacyAreaOnlyWhenExtended) {
    Maxima device(64, 256);
    Bytes surface = SurfaceReply(1500);
    auto holder = Received<Dictionary::SURFACE_STATUS>(surface);
    SurfaceAnalysisStatusView status(device, holder);
    BlocksReassignedView reassigned(device, holder);
    // A nonzero fill makes cleared bytes stand out from untouched ones.
    Bytes request(8192, 0xEE);
    status.ClearInStructure(request.data(), request.size());
    reassigned.ClearInStructure(request.data(), request.size());
    // The status area is 32 bytes, 1230 to 1261, and the reassigned area is 32 dwords, 590 to 717.
    // The bytes on both sides of the status area are checked for overrun, and the pass times at
    // 270 stay because their view was not asked to clear.
    EXPECT_EQ(request[1229], 0xEE);
    EXPECT_EQ(request[1230], 0);
    EXPECT_EQ(request[1261], 0);
    EXPECT_EQ(request[1262], 0xEE);
    EXPECT_EQ(request[590], 0);
    EXPECT_EQ(request[717], 0);
    EXPECT_EQ(request[270], 0xEE);

    SurfaceAnalysisStatusView legacy(device,
                                     Received<Dictionary::SURFACE_STATUS>(SurfaceReply(1394)));
    Bytes untouched(8192, 0xEE);
    legacy.ClearInStructure(untouched.data(), untouched.size());
    EXPECT_EQ(untouched[1230], 0xEE);

    // The spare-to-replace view always clears its oldest copy at 499 and,
    // extended, the 128 bytes at 843; nothing past a short request.
    Bytes statusReply(1536, 0);
    // The 256 extended words take 512 bytes, so starting at 1024 they end exactly at the reply's
    // end, which still counts as inside.
    PutReply16(statusReply, 1012, 1536 - 512);
    SpareToReplaceView spare(device, Received<Dictionary::LOGICAL_DRIVE_STATUS>(statusReply));
    // The request ends inside the second area, which shows that an area is cleared whole or not at
    // all: bytes 843 to 899 exist and still keep their fill.
    Bytes shortRequest(900, 0xEE);
    spare.ClearInStructure(shortRequest.data(), shortRequest.size());
    EXPECT_EQ(shortRequest[499], 0);
    EXPECT_EQ(shortRequest[530], 0);
    EXPECT_EQ(shortRequest[531], 0xEE);
    EXPECT_EQ(shortRequest[843], 0xEE); // 843 + 128 lies past 900: left alone
}

} // namespace
