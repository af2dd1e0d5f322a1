// Reads of received records bounded by the number of bytes received.
#include "dictionary/received_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

namespace IdentifyFields = Dictionary::Fields::IDENTIFY_CONTROLLER;
using Dictionary::ReceivedRecord;

// Exercises reads from a buffer that may hold less than the whole record: a field is given only if
// its last byte was received, and otherwise the caller's variable or default stands. IdentifyReply
// supplies a full 1024-byte reply with known values, and the tests vary the length they claim for
// it. ReceivedRecord covers fields known by the record's layout, while ReadReceivedBytes takes an
// offset and length found at run time and keeps the same bound.
std::vector<unsigned char> IdentifyReply() {
    std::vector<unsigned char> reply(1024, 0);
    reply[18] = 0x0F; // dwDrivePresentMap, bytes 18..21
    reply[21] = 0x80;
    for (int i = 0; i < 16; ++i) {
        reply[54 + i] = static_cast<unsigned char>(i + 1); // pbBigDrivePresentMap
    }
    // 0x0400 is 1024, the size of the record itself, so the extended map it points to starts right
    // after the fixed part.
    reply[162] = 0x00; // wOffsetToExtendedDrivePresentMap = 0x0400
    reply[163] = 0x04;
    return reply;
}

TEST(ReceivedRecord, GivesAFieldOnlyWhenTheReceivedLengthCoversAllOfIt) {
    std::vector<unsigned char> reply = IdentifyReply();
    struct Case {
        size_t received;
        bool map;      // bytes 18..21
        bool bigMap;   // bytes 54..69
        bool offset;   // bytes 162..163
    };
    // The lengths sit on both sides of each field's end. The map ends at 18 + 4 = 22, so 21 bytes
    // refuse it and 22 give it; the big map turns at 70 and the offset field at 164.
    const Case kCases[] = {
        {0, false, false, false},   {18, false, false, false}, {21, false, false, false},
        {22, true, false, false},   {69, true, false, false},  {70, true, true, false},
        {163, true, true, false},   {164, true, true, true},   {1024, true, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.received);
        // The buffer really holds 1024 bytes in each case; only the claimed length changes. A read
        // past the claim would therefore show as a wrong value.
        ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> record(reply.data(), c.received);
        uint32_t map = 0xDEADBEEF;
        EXPECT_EQ(record.Read(IdentifyFields::dwDrivePresentMap, map), c.map);
        EXPECT_EQ(map, c.map ? 0x8000000Fu : 0xDEADBEEFu); // untouched when not covered
        Dictionary::TA_BYTE bigMap[16] = {};
        EXPECT_EQ(record.Read(IdentifyFields::pbBigDrivePresentMap, bigMap), c.bigMap);
        EXPECT_EQ(bigMap[15], c.bigMap ? 16 : 0);
        EXPECT_EQ(record.Covers(IdentifyFields::wOffsetToExtendedDrivePresentMap), c.offset);
        EXPECT_EQ(record.ValueOr(IdentifyFields::wOffsetToExtendedDrivePresentMap, uint16_t(7)),
                  c.offset ? 0x0400 : 7);
    }
}

TEST(ReceivedRecord, ReadsPartsLocatedAtRunTimeWithinWhatArrived) {
    // An extended map after the fixed part, located by an offset field: a
    // longer reply than the record gives it, a shorter one does not, and no
    // offset or length can wrap around the bound.
    std::vector<unsigned char> reply = IdentifyReply();
    reply.resize(1024 + 32, 0xAB);
    unsigned char extended[32] = {};
    // 1024 + 32 is exactly the 1056 bytes present, the tightest read that may succeed.
    EXPECT_TRUE(Dictionary::ReadReceivedBytes(reply.data(), reply.size(), 1024, 32, extended));
    EXPECT_EQ(extended[31], 0xAB);

    unsigned char untouched[32] = {};
    EXPECT_FALSE(Dictionary::ReadReceivedBytes(reply.data(), 1024 + 31, 1024, 32, untouched));
    EXPECT_EQ(untouched[0], 0);
    const size_t huge = std::numeric_limits<size_t>::max();
    // Added naively, the largest size_t plus 2 wraps to 1 and would look well inside the buffer.
    // The next line tries the same with offset and length exchanged.
    EXPECT_FALSE(Dictionary::ReadReceivedBytes(reply.data(), reply.size(), huge, 2, untouched));
    EXPECT_FALSE(Dictionary::ReadReceivedBytes(reply.data(), reply.size(), 2, huge, untouched));
    EXPECT_FALSE(Dictionary::ReadReceivedBytes(nullptr, reply.size(), 0, 1, untouched));
    // Reading nothing at the very end is within bounds, so an empty part after the last byte is
    // not an error.
    EXPECT_TRUE(Dictionary::ReadReceivedBytes(reply.data(), reply.size(), reply.size(), 0, untouched));

    // No bytes at all read as nothing received.
    ReceivedRecord<Dictionary::IDENTIFY_CONTROLLER> none(nullptr, 1024);
    EXPECT_EQ(none.Received(), 0u);
    EXPECT_FALSE(none.Covers(IdentifyFields::bConfiguredLogicalDrives));
}

TEST(ReceivedRecord, ReadsNestedRecordsAndTheirElements) {
    std::vector<unsigned char> reply(2560, 0);
    reply[1739 + 2 * 5] = '1';
    reply[1739 + 2 * 5 + 1] = 'I';
    // 1755 is 1739 + 16, the end of the port names. The long connector names end at 1951 + 64 =
    // 2015 and are refused, though the buffer behind the pointer is longer.
    ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> record(reply.data(), 1755);
    Dictionary::portName ports[8] = {};
    ASSERT_TRUE(record.Read(Dictionary::Fields::PHYSICAL_DRIVE_STATUS::bMultiPathPort, ports));
    EXPECT_EQ(ports[5].name[0], '1');
    EXPECT_EQ(ports[5].name[1], 'I');
    Dictionary::activeLongPortName names[8] = {};
    EXPECT_FALSE(record.Read(Dictionary::Fields::PHYSICAL_DRIVE_STATUS::bLongConnectorName, names));
}

} // namespace
