/*
 * Feeds hand-built reply buffers to the controller info readers and checks the attributes they
 * leave on a controller device. A test writes flags into identify, cache or feature page bytes,
 * wraps them with helpers such as ToIdentify, calls one reader and looks at the result through
 * Attr and Has. Many cases run the same reader with feature pages and without them, since offered
 * pages take the place of the identify flags. Attributes stay on the controller between reads, so
 * later steps of a test can depend on earlier ones. The mode tests also queue replies by opcode,
 * and the count tests build a small device tree.
 */
#include "controller_info_fixture.h"

#include "core/constants/association_names.h"
#include "core/devices/device_association.h"
#include "core/devices/device_composite.h"
#include "core/devices/device_publisher.h"
#include "foundation/cloneable.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "schema/array_data_drives.h"

namespace {

using namespace InfoTests;
using namespace Operations::ControllerInfo;
using Platform::Sim::PutReply16;
using Platform::Sim::PutReply32;

// ------------------------------------------------------------ inputs

TEST(ControllerInfoInputs, PresenceTestsAreStrict) {
    // The rows sit on both sides of each length limit: 268 is one short of the even-more flags and
    // 269 is enough, 286 is one short of the extra flags and 287 is enough. The last row is long
    // enough for both but lacks the 0x00100000 bit in the ID_YET_MORE word, so neither flag word
    // may be believed, whatever the length says.
    struct Case {
        uint32_t fixedLength;
        bool valid;
        bool evenMore, extra;
    };
    const Case cases[] = {
        {268, true, false, false}, {269, true, true, false}, {286, true, true, false},
        {287, true, true, true},   {1000, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixedLength);
        Bytes identify(1024, 0);
        PutReply32(identify, ID_YET_MORE, c.valid ? 0x00100000u : 0);
        PutReply32(identify, ID_FIXED_LENGTH, c.fixedLength);
        // The top bit of the even-more word is set in every row, so the answer on feature pages
        // depends only on whether that word counts as present. That is why its expected value is
        // the same column as the even-more flags.
        PutReply32(identify, ID_EVEN_MORE, 0x80000000u);
        EXPECT_EQ(EvenMoreControllerFlagsPresent(ToIdentify(identify)), c.evenMore);
        EXPECT_EQ(ExtraControllerFlagsPresent(ToIdentify(identify)), c.extra);
        EXPECT_EQ(FeaturePagesSupported(ToIdentify(identify)), c.evenMore);
    }
    // A default reply has to answer no to all three questions, so a caller may pass one when it
    // has no identify data.
    IdentifyReply zeros;
    EXPECT_FALSE(EvenMoreControllerFlagsPresent(zeros));
    EXPECT_FALSE(ExtraControllerFlagsPresent(zeros));
    EXPECT_FALSE(FeaturePagesSupported(zeros));
}

// The one-byte count holds up to 254 drives, and 255 is an escape to the 16-bit field. The word
// holds 300 throughout: with 254 in the byte it is ignored, with 255 it becomes the result.
TEST(ControllerInfoInputs, LogicalDriveCountDefersTo16BitsAt255) {
    Bytes identify(1024, 0);
    identify[ID_CONFIGURED_LDS] = 254;
    PutReply16(identify, ID_EXTENDED_LUS, 300);
    EXPECT_EQ(ConfiguredLogicalDriveCount(ToIdentify(identify)), 254);
    identify[ID_CONFIGURED_LDS] = 255;
    EXPECT_EQ(ConfiguredLogicalDriveCount(ToIdentify(identify)), 300);
}

TEST(ControllerInfoInputs, RecordBytesCountOnlyWhereTheLengthAndListCoverThem) {
    // Length 1: only the first data byte is read.
    FeaturePages pages = ToPages(FeatureList({{5, 1, {0xFF, 0xFF}, 1}}));
    FeatureRecord record(pages, 5, 1);
    EXPECT_TRUE(record.Bit(0, 0));
    EXPECT_FALSE(record.Bit(1, 0));

    // A record ending at byte 511 of the list: a length past it reads nothing there.
    Bytes list = FeatureList({{0x0B, 1, Bytes(498, 0)}, {5, 1, {0xFF, 0xFF}, 4}});
    FeaturePages edge = ToPages(list);
    FeatureRecord last(edge, 5, 1);
    ASSERT_TRUE(last.Found());
    Platform::BYTE value = 0;
    EXPECT_TRUE(last.DataByte(1, value)); // byte 511
    // The stated length of 4 would cover data byte 2, but data byte 1 is already byte 511, so this
    // one would be byte 512, just outside the list. The end of the list has to stop the read here,
    // because the record's own length does not.
    EXPECT_FALSE(last.DataByte(2, value));

    FeaturePages empty;
    EXPECT_FALSE(FeatureRecord(empty, 1, 1).Found());
}

// One row's rule: the record's bit on a controller with feature pages, whatever
// the legacy flags say; else the legacy bit, the extended flag words only
// where the identify reply holds them.
TEST(ControllerInfoInputs, AFeatureBitIsTheRecordsBitElseTheLegacyFlagsBit) {
    struct Case {
        const char* name;
        // After its name a row gives page, subpage, data byte and bit for the record, then the
        // legacy word and the bit number in it. For example, 5, 1, 0, 1 means bit 1 of data byte 0
        // in record 5/1.
        FeatureBit row;
        uint32_t fixedLength;
        bool pagesSupported;
        bool expected;
    };
    const Case cases[] = {
        {"page bit set", {"A", 5, 1, 0, 1, LegacyFlags::YetMore, 1}, 300, true, true},
        {"page bit clear, legacy bit set", {"A", 5, 1, 0, 0, LegacyFlags::YetMore, 17}, 300, true, false},
        {"page byte past wPageLength", {"A", 5, 1, 1, 0, LegacyFlags::YetMore, 17}, 300, true, false},
        {"no such record", {"A", 6, 1, 0, 1, LegacyFlags::YetMore, 17}, 300, true, false},
        {"legacy word bit set, page bit clear", {"A", 5, 1, 0, 0, LegacyFlags::YetMore, 17}, 300, false, true},
        {"legacy word bit clear", {"A", 5, 1, 0, 1, LegacyFlags::YetMore, 18}, 300, false, false},
        {"even-more flags present", {"A", 5, 1, 0, 0, LegacyFlags::EvenMore, 22}, 269, false, true},
        {"even-more flags absent", {"A", 5, 1, 0, 0, LegacyFlags::EvenMore, 22}, 268, false, false},
        {"extra flags present", {"A", 5, 1, 0, 0, LegacyFlags::Extra, 4}, 287, false, true},
        {"extra flags absent", {"A", 5, 1, 0, 0, LegacyFlags::Extra, 4}, 286, false, false},
        {"controller flags", {"A", 5, 1, 0, 0, LegacyFlags::ControllerFlags, 1}, 300, false, true},
        {"features byte 1 bit 6", {"A", 5, 1, 0, 0, LegacyFlags::FeaturesSupported, 14}, 300, false, true},
        {"features byte 1 bit 7", {"A", 5, 1, 0, 0, LegacyFlags::FeaturesSupported, 15}, 300, false, false},
        {"no legacy flag", {"A", 5, 1, 0, 1, LegacyFlags::None, 17}, 300, false, false},
    };
    // Data byte 0 is 0x02, so bit 1 is set and bit 0 is clear. Data byte 1 is all ones but lies
    // past the stated length of 1, so a row pointing there must still get false. All the cases
    // receive this list, including those without page support, which shows that the pagesSupported
    // argument picks the source and not the presence of a list.
    FeaturePages pages = ToPages(FeatureList({{5, 1, {0x02, 0xFF}, 1}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each legacy word gets one set bit: 17 in yet-more, 22 in even-more, 4 in extra and 1 in
        // the controller flags. The feature bytes are numbered as one run of bits, so 0x40 in
        // their second byte is bit 8 + 6 = 14, and bit 15 stays clear for the row after it.
        Bytes identify = ExtendedIdentify(c.fixedLength, 1u << 17);
        PutReply32(identify, ID_EVEN_MORE, 1u << 22);
        PutReply32(identify, ID_EXTRA, 1u << 4);
        identify[ID_CONTROLLER_FLAGS] = 0x02;
        identify[ID_FEATURES + 1] = 0x40;
        EXPECT_EQ(FeatureBitValue(c.row, ToIdentify(identify), pages, c.pagesSupported), c.expected);
    }
}

// ------------------------------------------------------------ cache

class CacheReaderTest : public ControllerInfoFixture {
public:
    // Gives each cache test a controller with cache operations supported and software RAID off,
    // plus zeroed cache and identify replies. A test then changes only the bytes or attributes its
    // rule depends on. The controller has to exist before the attributes are set on it.
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
        Set(ATTR_NAME_CACHE_OPERATIONS_SUPPORTED, ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE);
        Set(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_FALSE);
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT);
        cache = Bytes(512, 0);
        identify = Bytes(1024, 0);
    }
    // Wraps the buffers anew on each call, so a test can edit cache or identify and read again on
    // the same controller. The defaults offer no feature pages, which sends the feature lookups to
    // the identify and cache replies.
    void ReadStatus(bool pagesSupported = false, const Bytes& pages = Bytes(512, 0)) {
        ReadCacheStatus(*controller, ToCache(cache), ToIdentify(identify), SubsystemReply(),
                        ToPages(pages), pagesSupported);
    }
    Bytes cache;
    Bytes identify;
};

TEST_F(CacheReaderTest, DisabledCacheStatusAndDisableCodes) {
    struct Case {
        uint32_t flags;
        uint16_t code;
        std::string status, state, controllerState;
    };
    // The disable code selects a cache state only while a disable flag is set: code 5 with flags
    // 0x0 or 0x1 leaves the state absent. Not every disabled cache marks the controller either, as
    // codes 1 and 34 give a cache state but no controller state, while codes 0 and 17 report a
    // cache problem.
    const Case cases[] = {
        {0x6, 17, ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED, ATTR_VALUE_CACHE_STATE_DISABLED_READ_ERROR,
         ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM},
        {0x2, 0, ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED,
         ATTR_VALUE_CACHE_STATE_DISABLED_WRONG_BOARD, ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM},
        {0x2, 1, ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED,
         ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES, ""},
        {0x2, 34, ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED,
         ATTR_VALUE_CACHE_STATE_DISABLED_RUN_DIAGNOSTICS, ""},
        {0x0, 5, ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED, "", ""},
        {0x1, 5, ATTR_VALUE_CACHE_STATUS_OK, "", ""},
        // Later rules win: valid data, then the incompatible module.
        {0x80009, 5, ATTR_VALUE_CACHE_STATUS_OK, ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE,
         ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED},
        {0x100001, 5, ATTR_VALUE_CACHE_STATUS_OK, ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_DIAGNOSTICS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Removed by hand so that a cache problem from one row can't pass for the result of the
        // next, where some rows expect no controller state. The cache state isn't removed here:
        // the row with flags 0x0 follows one that published a state and expects none, so the
        // reader has to drop that old value itself.
        controller->RemoveAttribute(ATTR_NAME_CONTROLLER_STATE);
        // The status flags are the 32-bit field at offset 32 of the cache reply and the disable
        // code is the 16-bit field at offset 36.
        PutReply32(cache, 32, c.flags);
        PutReply16(cache, 36, c.code);
        ReadStatus();
        EXPECT_EQ(Attr(ATTR_NAME_CACHE_STATUS), c.status);
        EXPECT_EQ(Has(ATTR_NAME_CACHE_STATE), !c.state.empty()); // an empty state stays absent
        EXPECT_EQ(Attr(ATTR_NAME_CACHE_STATE), c.state);
        EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_STATE), c.controllerState);
        // Either of the bits 0x2 and 0x4 counts as disabled, so the temporary and the permanent
        // case both give TRUE.
        EXPECT_EQ(Attr(ATTR_NAME_CACHE_DISABLED), (c.flags & 0x6) != 0
                                                      ? "ATTR_VALUE_CACHE_DISABLED_TRUE"
                                                      : "ATTR_VALUE_CACHE_DISABLED_FALSE");
    }
}

// Flags 0x2 with code 0 are the same values that give the wrong-board state and a cache problem in
// the table test above. With software RAID, logical drives present and the bytes set here, the
// reader must report the dirty cache state and leave the controller state alone.
TEST_F(CacheReaderTest, DirtySoftwareRaidCacheIsNoCacheProblem) {
    Set(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_TRUE);
    Set(ATTR_NAME_LOGICAL_DRIVE_COUNT, "2");
    identify[121] = 0x06;
    cache[210] = 1; // board present
    cache[250] = 0x01;
    PutReply32(cache, 32, 0x2);
    PutReply16(cache, 36, 0);
    ReadStatus();
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_STATE), ATTR_VALUE_CACHE_STATE_DISABLED_DIRTY_QUARVO_CACHE);
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
    EXPECT_TRUE(Has(ATTR_NAME_CACHE_AUTO_REVISION));
}

// Flags 0x6 would normally publish a permanently disabled status, but on a software RAID
// controller both the status and the disabled flag have to be absent. The expansion memory of
// 40000 doubles to 80000, above the 65535 at which the size is otherwise held.
TEST_F(CacheReaderTest, UnusableCacheDropsTheStatusAndDoublesTheExpansionMemory) {
    Set(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_TRUE);
    controller->SetExpansionMemorySize(40000);
    PutReply32(cache, 32, 0x6);
    ReadStatus();
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_STATUS));
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_DISABLED));
    EXPECT_EQ(Attr(ATTR_NAME_TRANSFORMATION_CACHE_SIZE), "80000"); // no cap here
    EXPECT_EQ(Attr(ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT),
              "ATTR_VALUE_POWERLESS_TRANSFORMATION_SUPPORT_FALSE");
}

TEST_F(CacheReaderTest, BatteriesAndFailedList) {
    PutReply16(cache, 40, 3);
    PutReply16(cache, 42, 2);
    // The failed batteries come as a bit mask: 0x0005 has bits 0 and 2 set, so the list must hold
    // the numbers 0 and 2. It is separate from the counts at offsets 40 and 42, which are
    // published as they stand.
    PutReply16(cache, 208, 0x0005);
    ReadStatus();
    EXPECT_EQ(Attr(ATTR_NAME_BATTERY_PACK_COUNT), "3");
    EXPECT_EQ(Attr(ATTR_NAME_BATTERY_GOOD_COUNT), "2");
    Core::AttributeValue list = controller->GetAttribute(ATTR_NAME_BATTERY_FAILED_LIST);
    Common::list<Core::AttributeValue> expected;
    expected.PushBack(Core::AttributeValue(static_cast<unsigned char>(0)));
    expected.PushBack(Core::AttributeValue(static_cast<unsigned char>(2)));
    EXPECT_TRUE(list == Core::AttributeValue(expected));
    EXPECT_EQ(list.ToString(), " "); // two entries
}

TEST_F(CacheReaderTest, SizesShiftModulo32AndClampTheBatteryBackedSize) {
    // The shift is taken modulo 32, so 33 acts as 33 - 32 = 1. With that shift the total of 100 is
    // published as 400 and the non-battery part of 30 as 120, and the battery-backed size is the
    // difference, 400 - 120 = 280.
    cache[217] = 33; // acts as 1
    PutReply16(cache, 38, 100);  // total
    PutReply16(cache, 218, 30);  // non-battery
    cache[224] = 50;
    cache[225] = 50;
    identify[ID_CONFIGURED_LDS] = 1;
    ReadStatus();
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_SIZE_TOTAL), "400");
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_SIZE_READ)); // the shares sum to 100
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC), "120");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC), "280");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_RATIO), ATTR_VALUE_CACHE_RATIO_50_50);
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_HAS_BBWC), ATTR_VALUE_CACHE_HAS_BBWC_TRUE);

    // More non-battery memory than the total: no battery-backed memory.
    PutReply16(cache, 218, 200);
    ReadStatus();
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC), "0");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_HAS_BBWC), ATTR_VALUE_CACHE_HAS_BBWC_FALSE);
}

TEST_F(CacheReaderTest, RatioFromSharesRoundedToFives) {
    identify[ID_CONFIGURED_LDS] = 1;
    // The shares are 3 and 5 out of 8, or 37.5 and 62.5 percent. They come out as 35 and 60, so
    // halves don't round up to the next five and the two numbers of a ratio need not add up to
    // 100. The default ratio is 50/50 while bytes 226 and 227 are still zero.
    PutReply16(cache, 4, 3);
    PutReply16(cache, 6, 5);
    PutReply16(cache, 38, 8);
    ReadCacheRatio(*controller, ToIdentify(identify), ToCache(cache));
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_RATIO), "ATTR_VALUE_CACHE_RATIO_35_60");
    EXPECT_EQ(Attr(ATTR_NAME_DEFAULT_CACHE_RATIO), ATTR_VALUE_CACHE_RATIO_50_50);

    // No total with shares set: no ratio at all.
    controller->RemoveAttribute(ATTR_NAME_CACHE_RATIO);
    PutReply16(cache, 38, 0);
    ReadCacheRatio(*controller, ToIdentify(identify), ToCache(cache));
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_RATIO));

    // No logical drives: the default.
    identify[ID_CONFIGURED_LDS] = 0;
    cache[226] = 25;
    cache[227] = 75;
    PutReply16(cache, 38, 8);
    ReadCacheRatio(*controller, ToIdentify(identify), ToCache(cache));
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_RATIO), "ATTR_VALUE_CACHE_RATIO_25_75");
}

TEST_F(CacheReaderTest, TransformationSizeCapUnlessLargeSizesAllowed) {
    controller->SetExpansionMemorySize(40000);
    PutReply16(cache, 40, 1); // a battery
    // Sets the battery status before each read, so the three reads start from the same battery
    // state whatever the previous one left on the controller.
    auto readSizes = [this](bool pagesSupported, const Bytes& pages) {
        Set(ATTR_NAME_BATTERY_STATUS, ATTR_VALUE_BATTERY_STATUS_OK);
        ReadCacheSizes(*controller, ToCache(cache), ToIdentify(identify), ToPages(pages),
                       pagesSupported, false);
    };
    // Twice 40000 is 80000, which doesn't fit in 16 bits, so without a large-size flag the
    // published size stops at 65535.
    readSizes(false, Bytes(512, 0));
    EXPECT_EQ(Attr(ATTR_NAME_TRANSFORMATION_CACHE_SIZE), "65535");
    // Bit 1 of data byte 0 in record 0x0C/1 lifts the limit, and the full 80000 appears.
    readSizes(true, FeatureList({{0x0C, 1, {0x02}}}));
    EXPECT_EQ(Attr(ATTR_NAME_TRANSFORMATION_CACHE_SIZE), "80000");
    identify[ID_CONTROLLER_FLAGS] = 0x04; // identify path: bit 2 and cache operations
    readSizes(false, Bytes(512, 0));
    EXPECT_EQ(Attr(ATTR_NAME_TRANSFORMATION_CACHE_SIZE), "80000");
}

// The two versions enclose the limit for this controller name: 1.70 is too old and 1.74 is new
// enough. The name is set again first because the limit belongs to a name, and the one from SetUp
// is a different controller.
TEST_F(CacheReaderTest, SurfaceAnalysisUpdateBelowTheRowVersion) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.70", "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_TRUE"},
        {"1.74", "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_FALSE"},
    };
    Set(ATTR_NAME_CONTROLLER_NAME, ATTR_VALUE_CONTROLLER_NAME_ORVETT);
    for (const auto& c : cases) {
        Set(ATTR_NAME_FIRMWARE_VERSION, c.first);
        ReadCacheSizes(*controller, ToCache(cache), ToIdentify(identify), FeaturePages(), false,
                       false);
        EXPECT_EQ(Attr(ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE), c.second) << c.first;
    }
}

TEST_F(CacheReaderTest, SupportFlagsFromPagesOrIdentify) {
    Bytes extended = ExtendedIdentify(300);
    // This extra flag works the other way round: 0x80 set means that cache operations are not
    // supported, and the same reply with the bit clear means that they are.
    PutReply32(extended, ID_EXTRA, 0x80);
    EXPECT_FALSE(CacheOperationsSupported(ToIdentify(extended), ToCache(cache), FeaturePages(), false));
    EXPECT_TRUE(CacheOperationsSupported(ToIdentify(ExtendedIdentify(300)), ToCache(cache),
                                         FeaturePages(), false));
    // The zeroed identify reply is too short to hold extra flags, so the board-present byte of the
    // cache reply decides instead. It stays 1 in the checks below, and the page record still
    // overrules it: with a length of 0 its bit doesn't count and the answer is false.
    cache[210] = 1;
    EXPECT_TRUE(CacheOperationsSupported(ToIdentify(identify), ToCache(cache), FeaturePages(), false));
    // Pages offered: the record alone decides.
    EXPECT_FALSE(CacheOperationsSupported(ToIdentify(identify), ToCache(cache),
                                          ToPages(FeatureList({{1, 1, {0x04}, 0}})), true));
    EXPECT_TRUE(CacheOperationsSupported(ToIdentify(identify), ToCache(cache),
                                         ToPages(FeatureList({{1, 1, {0x04}}})), true));

    // A missing record ignores the identify bit.
    Bytes noBattery = Bytes(1024, 0);
    // Bit 27 offers the no-battery write cache. With pages offered but no matching record the
    // answer is FALSE, and with the very same reply and no pages it is TRUE, so a missing record
    // must not fall back to the identify flags.
    PutReply32(noBattery, ID_YET_MORE, 1u << 27);
    ReadNoBatteryWriteCacheSupport(*controller, ToIdentify(noBattery), ToPages(FeatureList({})), true);
    EXPECT_EQ(Attr(ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE),
              "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_FALSE");
    ReadNoBatteryWriteCacheSupport(*controller, ToIdentify(noBattery), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE),
              "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE");

    // 0x13 sets bits 0, 1 and 4 of the first data byte of record 1/1, and the three attributes
    // checked next all turn TRUE from this one record.
    ReadSplitCacheSupport(*controller, ToIdentify(identify), ToPages(FeatureList({{1, 1, {0x13}}})), true);
    EXPECT_EQ(Attr(ATTR_NAME_HAS_SPLITCACHE), ATTR_VALUE_HAS_SPLITCACHE_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR),
              ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED),
              "ATTR_VALUE_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED_TRUE");
    // TRUE stays until the device is rediscovered.
    ReadSplitCacheSupport(*controller, ToIdentify(identify), FeaturePages(), true);
    EXPECT_EQ(Attr(ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR),
              ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE);
}

// ------------------------------------------------------------ modes

class ModesReaderTest : public ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    }
    // Builds the 512-byte reply that the tests queue for opcode 0x64, with the NVRAM flags in byte
    // 123 and the 32-bit bypass limit at offset 224. The remaining bytes are zero.
    Bytes Parameters(uint8_t nvram, uint32_t bypassLimit = 0) {
        Bytes parameters(512, 0);
        parameters[123] = nvram;
        PutReply32(parameters, 224, bypassLimit);
        return parameters;
    }
};

// The NVRAM flags 0x0C are the ones that give enabled HBA modes in the next test. Here the mixed
// mode takes priority: the parameters are still read, as the single 0x64 command shows, but none
// of the HBA or pending attributes may appear.
TEST_F(ModesReaderTest, MixedModeWinsAndPublishesNoPendingState) {
    Bytes identify = ExtendedIdentify(300);
    PutReply32(identify, ID_EXTRA, 1u << 12);
    identify[ID_MODE] = 1;
    Reply(0x64, Parameters(0x0C));
    ReadControllerModes(*controller, ToIdentify(identify), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_MIXED);
    EXPECT_EQ(Opcodes(), std::vector<int>{0x64});
    EXPECT_FALSE(Has(ATTR_NAME_HBA_MODE_CHANGED));
    EXPECT_FALSE(Has(ATTR_NAME_HBA_MODE_ENABLED));
    EXPECT_FALSE(Has(ATTR_NAME_PENDING_CONTROLLER_MODE));
}

// NVRAM flags 0x0C set bits 2 and 3, and both HBA attributes come out TRUE. The pending mode can't
// be named and is published as unknown, while the changed flag is TRUE. A bypass limit of 0 in the
// parameters doesn't appear as 0 but as a threshold of 65.
TEST_F(ModesReaderTest, TesselHbaNvramFlagsAndBypassLimit) {
    Bytes identify = ExtendedIdentify(300);
    PutReply32(identify, ID_EXTRA, 1u << 5);
    Reply(0x64, Parameters(0x0C, 0));
    ReadControllerModes(*controller, ToIdentify(identify), ToPages(FeatureList({{1, 1, {0x08}}})), true);
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MODE_ENABLED), "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MIXED_MODE_ENABLED), "ATTR_VALUE_HBA_MIXED_MODE_ENABLED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_PENDING_CONTROLLER_MODE), ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN);
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MODE_CHANGED), "ATTR_VALUE_HBA_MODE_CHANGED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE), "65");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY);
}

TEST_F(ModesReaderTest, ModeFieldAbsentAtLength292AndFailedSenseKeepsEarlierValues) {
    // These earlier values are what the test watches. A reader that published a default for a
    // field it couldn't read would overwrite them.
    Set(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA);
    Set(ATTR_NAME_PENDING_CONTROLLER_MODE, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);
    Bytes identify = ExtendedIdentify(292);
    // PutReply32 replaces the whole word, so the presence bit 0x00100000 has to be written again
    // next to bit 25. Without it the yet-more flags wouldn't count and HBA mode support would be
    // lost.
    PutReply32(identify, ID_YET_MORE, 0x00100000u | 1u << 25); // HBA mode supported
    // The zero lies beyond the reported length of 292, so it must not be taken as a mode and
    // replace the HBA value set above.
    identify[ID_MODE] = 0;
    // No reply for 0x64: the sense fails.
    ReadControllerModes(*controller, ToIdentify(identify), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);
    EXPECT_EQ(Attr(ATTR_NAME_PENDING_CONTROLLER_MODE), ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MODE_SUPPORTED), ATTR_VALUE_HBA_MODE_SUPPORTED_TRUE);
    EXPECT_FALSE(Has(ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED));
}

// Several conditions can hold at once but share one status attribute, so the order of the rules
// decides which is seen. The separate RAID 5 flag still turns TRUE, so a condition that loses the
// status isn't lost altogether. The second half runs on the same controller and also shows that a
// new status replaces the old one.
TEST_F(ModesReaderTest, DisabledConfigurationLastRuleWins) {
    Bytes identify(1024, 0);
    identify[ID_SWAPPED] = 0x04;
    PutReply16(identify, ID_YET_MORE_SWAPPED, (1u << 3) | (1u << 10));
    ReadDisabledConfigStatus(*controller, ToIdentify(identify));
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS),
              ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_EXCEEDED_ZMR_MAX_VOLUMES);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_HAS_R5_WITHOUT_CACHE), ATTR_VALUE_CONTROLLER_HAS_R5_WITHOUT_CACHE_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES),
              "ATTR_VALUE_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES_FALSE");
    identify = Bytes(1024, 0);
    identify[ID_SWAPPED] = 0x04 | 0x40;
    identify[ID_MORE_SWAPPED] = 0x40;
    ReadDisabledConfigStatus(*controller, ToIdentify(identify));
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS),
              ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED);
}

TEST_F(ModesReaderTest, ConfigurationVersionsCountOnlyAnsweredConfiguredDrives) {
    // With no logical drives to check the result is true and no command is sent.
    EXPECT_TRUE(CheckLogicalDriveConfigVersions(*controller, 0));
    EXPECT_TRUE(Opcodes().empty());

    // Unit 0 fails, unit 1 is unconfigured, units 2 and 3 at version 16.
    Bytes unconfigured(1024, 0);
    Reply(0x50, unconfigured, 1);
    for (int unit : {2, 3}) {
        Bytes config(1024, 0);
        // A nonzero value at offset 10 makes the drive count as configured, which the all-zero
        // reply of unit 1 lacks. Byte 82 holds the configuration version.
        PutReply16(config, 10, 2);
        config[82] = 16;
        Reply(0x50, config, unit);
    }
    EXPECT_TRUE(CheckLogicalDriveConfigVersions(*controller, 2));
    // The argument 2 is a number of configured drives, not a range of units. Units 0 and 1 don't
    // count towards it, so the scan goes on to units 2 and 3 and ends there: four commands for two
    // drives. Neither the failed command nor the empty unit makes the check fail.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x50, 0x50, 0x50, 0x50}));
    EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_STATE));
}

// ------------------------------------------------------------ features

class FeatureReaderTest : public ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    }
};

TEST_F(FeatureReaderTest, SanitizeFollowsTheCapabilityAndExtraFlagsPresence) {
    Bytes identify = ExtendedIdentify(300);
    PutReply32(identify, ID_EXTRA, 1u << 11);
    // Sanitize needs both extra flag bit 11 and the process's own capability, so the same reply
    // gives FALSE here and TRUE once the capability is on. The erase attribute doesn't depend on
    // it: its flag is inverted, and the clear bit means supported. The capability isn't part of
    // the controller, so the test leaves it on at the end.
    Interface::SysMod::SetSanitizeSupportCapability(false);
    ReadEraseAndRebuildSupport(*controller, ToIdentify(identify), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED), ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_FALSE);
    EXPECT_EQ(Attr(ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED), "ATTR_VALUE_LOGICAL_DRIVE_ERASE_SUPPORTED_TRUE");
    Interface::SysMod::SetSanitizeSupportCapability(true);
    ReadEraseAndRebuildSupport(*controller, ToIdentify(identify), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED), ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE);

    // Extra flags not present: the inverted erase bit gives FALSE.
    identify = ExtendedIdentify(286);
    ReadEraseAndRebuildSupport(*controller, ToIdentify(identify), FeaturePages(), false);
    EXPECT_EQ(Attr(ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED), "ATTR_VALUE_LOGICAL_DRIVE_ERASE_SUPPORTED_FALSE");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED), ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_FALSE);
}

TEST_F(FeatureReaderTest, ErasePagesWithoutRecordFourOneAreAllFalse) {
    Bytes identify = ExtendedIdentify(300);
    // All extra flags are on so that any fallback to them would show. Record 4/1 is missing, and
    // the attributes that belong to it must be FALSE despite those flags, while the ones from
    // record 4/2, which is in the list, still follow its data bytes.
    PutReply32(identify, ID_EXTRA, 0xFFFFFFFFu);
    FeaturePages pages = ToPages(FeatureList({{4, 2, {0x07, 0x05}}}));
    ReadEraseAndRebuildSupport(*controller, ToIdentify(identify), pages, true);
    EXPECT_EQ(Attr(ATTR_NAME_BMIC_SENSOR_SUPPORTED), "ATTR_VALUE_BMIC_SENSOR_SUPPORTED_FALSE");
    EXPECT_EQ(Attr(ATTR_NAME_RAPID_REBUILD_SUPPORTED), "ATTR_VALUE_RAPID_REBUILD_SUPPORTED_FALSE");
    EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED), ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_FALSE);
    EXPECT_EQ(Attr(ATTR_NAME_DRIVE_ERASE_ON_MIXED), "ATTR_VALUE_DRIVE_ERASE_ON_MIXED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_SANITIZE_ON_HBA), "ATTR_VALUE_SANITIZE_ON_HBA_FALSE");
    EXPECT_EQ(Attr(ATTR_NAME_SANITIZE_ON_MIXED), "ATTR_VALUE_SANITIZE_ON_MIXED_TRUE");
}

TEST_F(FeatureReaderTest, ConnectivityFromPageFiveAndItsRateBytes) {
    struct Case {
        const char* title;
        Bytes list;
        std::string rateDefault; // "-": not published
        std::string bitmap;
    };
    // Page 5/1 claims four data bytes; the list ends after its second.
    Bytes atEnd = FeatureList({{0x0B, 1, Bytes(498, 0)}, {5, 1, {0x01, 0x02}, 4}});
    // The rate bytes follow the two flag bytes. A record of one byte doesn't reach them and
    // publishes nothing, a default of 10 gives the 6G value, and 7 has no name and gives an empty
    // one. In the last row the stated length covers the rate bytes but the list has ended, so the
    // default is not set and the bitmap is 0. The bitmap 0x1F is printed in decimal, 31.
    const Case cases[] = {
        {"flags 0x01", FeatureList({{5, 1, {0x01}}}), "-", ""},
        {"rate default 7", FeatureList({{5, 1, {0x01, 0x02, 7, 0x1F}}}), "", "31"},
        {"rate default 10", FeatureList({{5, 1, {0x01, 0x02, 10, 0x1F}}}), ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_6G, "31"},
        {"rate bytes past the record at the list end", atEnd,
         ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_NOT_SET, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each row must publish its own default or none, so the value of the row before is
        // removed. The bitmap can stay, since it is compared only in rows that publish a default.
        controller->RemoveAttribute(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT);
        ReadConnectivityFeatures(*controller, IdentifyReply(), ToPages(c.list), true);
        EXPECT_EQ(Attr(ATTR_NAME_DUAL_DOMAIN_SUPPORTED), "ATTR_VALUE_DUAL_DOMAIN_SUPPORTED_TRUE");
        EXPECT_EQ(Attr(ATTR_NAME_DUAL_DOMAIN_ENABLED), "ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE");
        EXPECT_EQ(Attr(ATTR_NAME_MULTI_PATH_SUPPORTED), ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
        if (c.rateDefault == "-") {
            EXPECT_FALSE(Has(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT));
        } else {
            // Attr gives an empty string for a missing attribute too, so only Has can tell the row
            // with an empty default from one where nothing was published.
            EXPECT_TRUE(Has(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT));
            EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT), c.rateDefault);
            EXPECT_EQ(Attr(ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP), c.bitmap);
        }
    }
}

TEST_F(FeatureReaderTest, ArrayModeClearLeavesIoFeaturesButNotMiscFlags) {
    // The last argument turns array mode off. The records below have the I/O and miscellaneous
    // bits set, so the absent attributes are due to the mode and not to missing flags. Only some
    // of the miscellaneous flags depend on it: the notification control is dropped, while the four
    // checked after it are still TRUE.
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST, "1.00", false);
    FeaturePages pages = ToPages(FeatureList({{8, 1, {0x03}}, {0x0C, 1, {0x11, 0xC0, 0, 0x07}}}));
    ReadIoFeatures(*controller, IdentifyReply(), pages, true);
    EXPECT_FALSE(Has(ATTR_NAME_IO_BYPASS_SUPPORTED));
    EXPECT_FALSE(Has(ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED));
    ReadMiscFeatureFlags(*controller, IdentifyReply(), pages, true);
    EXPECT_FALSE(Has(ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL));
    EXPECT_EQ(Attr(ATTR_NAME_DIAGNOSTIC_MODE_ENABLED), "ATTR_VALUE_DIAGNOSTIC_MODE_ENABLED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED), "ATTR_VALUE_ICACHE_ERROR_HANDLING_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_FAMILY_ID_SUPPORTED), "ATTR_VALUE_FAMILY_ID_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED), "ATTR_VALUE_MISSING_DRIVE_COUNT_SUPPORTED_TRUE");

    // Array mode, identify path: the I/O bypass needs the capability.
    MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    Bytes identify = ExtendedIdentify(300);
    PutReply32(identify, ID_EVEN_MORE, 1u << 17);
    // Bit 17 of the even-more flags offers the bypass, but with the capability off the attribute
    // must be FALSE, not absent. The setting would outlast this test, so it is turned on again
    // right after the read.
    Interface::SysMod::SetTesselPathSupportCapability(false);
    ReadIoFeatures(*controller, ToIdentify(identify), FeaturePages(), false);
    Interface::SysMod::SetTesselPathSupportCapability(true);
    EXPECT_EQ(Attr(ATTR_NAME_IO_BYPASS_SUPPORTED), ATTR_VALUE_IO_BYPASS_SUPPORTED_FALSE);
}

TEST_F(FeatureReaderTest, RequeryFromPagesNameOrVersion) {
    struct Case {
        std::string name, family, version;
        bool supported;
    };
    // For the first controller name the version decides, and the limit is inclusive: 4.50 is
    // supported and 4.49 is not. The other two rows share a family but differ by name, and there
    // the version doesn't help: one is supported even at 0.10, the other not even at 9.00.
    const Case cases[] = {
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "4.50", true},
        {ATTR_VALUE_CONTROLLER_NAME_NUVAST, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, "4.49", false},
        {ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, "0.10", true},
        {ATTR_VALUE_CONTROLLER_NAME_FENDRA_8I, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, "9.00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Set(ATTR_NAME_CONTROLLER_NAME, c.name);
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        Set(ATTR_NAME_FIRMWARE_VERSION, c.version);
        ReadRequeryCommandSupport(*controller, IdentifyReply(), FeaturePages(), false);
        EXPECT_EQ(Attr(ATTR_NAME_REQUERY_COMMAND_SUPPORTED),
                  c.supported ? ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE
                              : ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE);
    }
    // With pages the record decides (length above 1, byte 5 bit 0).
    ReadRequeryCommandSupport(*controller, IdentifyReply(), ToPages(FeatureList({{0x0E, 2, {0, 1}}})), true);
    EXPECT_EQ(Attr(ATTR_NAME_REQUERY_COMMAND_SUPPORTED), ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE);
    ReadRequeryCommandSupport(*controller, IdentifyReply(), ToPages(FeatureList({{0x0E, 2, {1}}})), true);
    EXPECT_EQ(Attr(ATTR_NAME_REQUERY_COMMAND_SUPPORTED), ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE);
}

// ------------------------------------------------------------ counts

class TreeNode : public Common::CloneableInherit<Core::DeviceComposite,
                                                 Common::shared_ptr<Core::Device>, TreeNode>,
                 public Schema::ArrayDataDrives {
public:
    // A bare tree node that can stand for an array, a logical drive or a physical drive, depending
    // on the type attribute given here. It also offers a data drive bitmap, which only matters
    // when the node plays an array.
    TreeNode(const std::string& id_, const std::string& type) : id(id_), dataDrives(16) {
        SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE, type));
    }
    // Identity is the id alone, so nodes in one tree need different ids even when their types
    // differ. A device of another class fails the cast and is never the same.
    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override {
        TreeNode* node = dynamic_cast<TreeNode*>(other.get());
        return node != nullptr && node->id == id;
    }
    // Takes nothing over from the other device, so a node keeps exactly the attributes a test gave
    // it.
    void UpdateFrom(Common::shared_ptr<Core::Device>) override {}
    // Built from the same id that IsSameDevice compares, so equal keys and equal identity go
    // together.
    std::string GetKey() const override { return "N:" + id; }
    // These nodes only exist to be counted, so an operation sent to one is answered with a fixed
    // status and the visitor isn't used.
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice&) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    // Hands out a reference to the node's own map, so bits a test sets later are seen by the next
    // read. The reference is good only as long as the node lives.
    const DriveMap& GetDataDriveMap() const override { return dataDrives; }

    std::string id;
    PhysicalDriveMap dataDrives;
};

class DriveCountTest : public ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        MakeController(ATTR_VALUE_CONTROLLER_NAME_NUVAST);
    }
    // Creates a node, gives it the optional extra attribute and publishes it under the parent, in
    // that order, so the node is complete when the parent receives it. An empty name means no
    // extra attribute. The returned pointer doesn't own the node: the shared pointer does, and
    // after this call the tree has to keep the node alive.
    TreeNode* Add(Core::Device& parent, const std::string& id, const std::string& type,
                  const std::string& name = std::string(), const std::string& value = std::string()) {
        TreeNode* node = new TreeNode(id, type);
        Common::shared_ptr<Core::Device> shared(node);
        if (!name.empty()) {
            node->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
        }
        Core::DevicePublisher::Publish(parent, shared);
        return node;
    }
    void SetOn(TreeNode* node, const std::string& name, const std::string& value) {
        node->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }
};

// With nothing to count, the counts are published as 0 and not left out. The cache array error and
// the encryption drive count are different: they appear only when their condition holds, so here
// they must be absent.
TEST_F(DriveCountTest, EmptyTreeCountsZero) {
    ReadDriveCounts(*controller);
    for (const char* name : {ATTR_NAME_ARRAY_COUNT, ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT,
                             ATTR_NAME_CACHE_ARRAY_COUNT, ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT,
                             ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT,
                             ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT, ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT,
                             ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT,
                             ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT,
                             ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT}) {
        EXPECT_EQ(Attr(name), "0") << name;
    }
    EXPECT_FALSE(Has(ATTR_NAME_CACHE_ARRAY_COUNT_ERROR));
    EXPECT_FALSE(Has(ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
}

TEST_F(DriveCountTest, ArraysLogicalAndPhysicalDrives) {
    // Encryption must be enabled on the controller for the encryption drive count to be published
    // at all.
    Set(ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    TreeNode* data = Add(*controller, "a0", ATTR_VALUE_TYPE_ARRAY);
    // Four bits stand for four data drives. Both logical drives added next are encrypted and lie
    // in this array, so adding up per logical drive would give 8 where 4 is expected.
    for (unsigned bit = 0; bit < 4; ++bit) {
        data->dataDrives.SetBit(bit);
    }
    for (const char* id : {"ld0", "ld1"}) {
        TreeNode* ld = Add(*data, id, ATTR_VALUE_TYPE_LOGICAL_DRIVE, ATTR_NAME_LOGICAL_DRIVE_TYPE,
                           ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
        SetOn(ld, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON);
    }
    TreeNode* cache1 = Add(*controller, "a1", ATTR_VALUE_TYPE_ARRAY, ATTR_NAME_ARRAY_TYPE,
                           ATTR_VALUE_ARRAY_TYPE_CACHE);
    Add(*cache1, "ld2", ATTR_VALUE_TYPE_LOGICAL_DRIVE, ATTR_NAME_LOGICAL_DRIVE_TYPE,
        ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE);
    // A second cache array, with no drives of its own, raises the cache array count to 2 and so
    // sets the count error. The array a0 has no array type, so it counts in the total of 3 but not
    // as a cache array.
    Add(*controller, "a2", ATTR_VALUE_TYPE_ARRAY, ATTR_NAME_ARRAY_TYPE, ATTR_VALUE_ARRAY_TYPE_CACHE);

    // Drives: in a cache array, in a data array, without association, a
    // spare, an exposed unassigned one, an unexposed pending one.
    TreeNode* inCache = Add(*controller, "pd0", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE,
                            ATTR_VALUE_DRIVE_TYPE_DATA);
    Common::shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    // This drive belongs to both a data array and a cache array, with the data array first. It
    // must count once, as a cache drive, so the search can't stop at the first array it meets.
    link->AddDevice(data->GetSharedThis());
    link->AddDevice(cache1->GetSharedThis());
    ASSERT_TRUE(inCache->AddAssociation(link));
    TreeNode* inData = Add(*controller, "pd1", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE,
                           ATTR_VALUE_DRIVE_TYPE_DATA);
    // A new association is needed here because the first one already belongs to pd0. Adding to
    // that object would change the arrays of pd0 as well.
    link = Common::shared_ptr<Core::DeviceAssociation>(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    link->AddDevice(data->GetSharedThis());
    ASSERT_TRUE(inData->AddAssociation(link));
    // A drive of type data without any association still counts as a data drive. Together with pd1
    // it gives the expected data count of 2, while pd0 goes to the cache count.
    Add(*controller, "pd2", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_DATA);
    Add(*controller, "pd3", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_SPARE);
    TreeNode* exposed = Add(*controller, "pd4", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE,
                            ATTR_VALUE_DRIVE_TYPE_UNASSIGNED);
    SetOn(exposed, ATTR_NAME_DRIVE_EXPOSED_TO_OS, ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE);
    Add(*controller, "pd5", ATTR_VALUE_TYPE_PHYSICAL_DRIVE, ATTR_NAME_DRIVE_TYPE,
        ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING);

    ReadDriveCounts(*controller);
    EXPECT_EQ(Attr(ATTR_NAME_ARRAY_COUNT), "3");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_ARRAY_COUNT), "2");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_ARRAY_COUNT_ERROR), ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE);
    EXPECT_EQ(Attr(ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT), "2");
    EXPECT_EQ(Attr(ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT), "2");
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT), "1");
    EXPECT_EQ(Attr(ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT), "4"); // the array counts once
    EXPECT_EQ(Attr(ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT), "1");
    EXPECT_EQ(Attr(ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT), "2");
    EXPECT_EQ(Attr(ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT), "1");
    EXPECT_EQ(Attr(ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT), "1");
    EXPECT_EQ(Attr(ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT), "1");
}

// The warning needs a write-back logical drive, the no-battery write cache enabled, SSD caching
// supported and a caching version above 1: version 1 gives none and version 2 does. The logical
// drive sits directly under the controller, so no array is needed for it to be found.
TEST_F(DriveCountTest, SsdCachingNoBatteryWarning) {
    TreeNode* ld = Add(*controller, "ld0", ATTR_VALUE_TYPE_LOGICAL_DRIVE);
    SetOn(ld, ATTR_NAME_CACHE_WRITE_POLICY, ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK);
    Set(ATTR_NAME_NO_BATTERY_WRITE_CACHE, ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED);
    Set(ATTR_NAME_SSD_CACHING_SUPPORTED, ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE);
    const std::pair<const char*, bool> cases[] = {{"1", false}, {"2", true}};
    for (const auto& c : cases) {
        Set(ATTR_NAME_SSD_CACHING_VERSION, c.first);
        ReadDriveCounts(*controller);
        EXPECT_EQ(Has(ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING), c.second) << c.first;
    }
    // The warning from version 2 is still on the controller at this point. A good battery has to
    // make the reader remove it, not merely stop setting it.
    Set(ATTR_NAME_BATTERY_STATUS, ATTR_VALUE_BATTERY_STATUS_OK);
    ReadDriveCounts(*controller);
    EXPECT_FALSE(Has(ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING));
}

} // namespace
