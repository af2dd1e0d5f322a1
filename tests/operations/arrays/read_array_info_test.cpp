/*
 * Tests how an array's attributes are worked out from its data drives, its logical drives and, in
 * the bottom-up pass, the types of its children. A test scripts identify records and logical drive
 * replies, publishes an array whose maps name those drives, and lets the operation visit it. The
 * drive survey supplies the smallest size, the reserve and the alignment, and the layout step uses
 * them for the next offset and the free blocks. Records and replies must be in place before the
 * visit, and attributes from an earlier pass must be removed or rewritten.
 */
#include "array_test_support.h"

#include "core/enumeration/reenumerate_context.h"
#include "operations/arrays/array_layout.h"
#include "operations/arrays/read_array_info.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/machine_xml.h"
#include "schema/drives/drive_devices.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ArrayTests;
using Platform::Sim::DriveRecordSpec;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
typedef std::map<std::string, std::string> Texts;

// An identify record for a data drive: blocks, reserved blocks, block size,
// physical-block exponent and device flags at their literal offsets.
struct Disk {
    unsigned number;
    uint32_t blocks;
    uint32_t reserved = 1000;
    uint16_t blockSize = 512;
    // The physical block is the block size times two to this power: 512 with an exponent of 3
    // gives 4,096.
    uint8_t exponent = 0;
    // Bit 0 must be set for the drive to count; one data drive with it clear makes the whole array
    // failed, with sizes of 0.
    uint8_t deviceFlags = 1;
    // The tests set 0x10 here for a drive that is being erased.
    uint16_t extraFlags = 0;
    uint8_t deviceType = 2; // SAS
    // The drive stays in the array's data map but has no record, so its identify command fails.
    bool fails = false;
    // Taken only if the controller supports big drives and the 32-bit count is all ones.
    uint64_t bigBlocks = 0;
};

// A spare of the array's spare map with ATTR_NAME_TOTAL_BLOCKS ("" none).
struct Spare {
    unsigned number;
    std::string blocks;
};

class ReadArrayInfoTest : public ArrayControllerTree {
public:
    // The records attach to the simulator that the base SetUp makes, so the base has to run first.
    // A test that restarts the fixture in a loop also gets fresh records this way.
    void SetUp() override {
        ArrayControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
    }

    void Put(const Disk& disk) {
        if (disk.fails) {
            // Removing the record, and not merely leaving it unset, also undoes an earlier one for
            // the same number.
            records->Remove(static_cast<uint16_t>(disk.number));
            return;
        }
        DriveRecordSpec spec;
        spec.deviceType = disk.deviceType;
        spec.logicalBlockSize = disk.blockSize;
        spec.totalBlocks = disk.blocks;
        spec.reservedBlocks = disk.reserved;
        spec.deviceFlags = disk.deviceFlags;
        spec.extraFlags = disk.extraFlags;
        spec.blocksPerPhysicalExponent = disk.exponent;
        spec.bigTotalBlocks = disk.bigBlocks;
        records->Set(static_cast<uint16_t>(disk.number), Platform::Sim::DriveRecord(spec));
    }

    // An array with its maps below the controller.
    Schema::Array& MakeArray(Platform::WORD number, const std::vector<unsigned>& logical,
                             const std::vector<Disk>& disks, const std::vector<Spare>& spares = {},
                             const std::vector<unsigned>& failed = {}) {
        LogicalDriveMap logicalMap(*controller);
        // The last map stays empty and fills the two constructor places these tests do not use.
        PhysicalDriveMap data(*controller), spare(*controller), failedMap(*controller),
            empty(*controller);
        for (unsigned drive : logical) {
            logicalMap.SetBit(drive);
        }
        for (const Disk& disk : disks) {
            data.SetBit(disk.number);
            Put(disk);
        }
        // A spare gets a published device but no identify record: its size is given as an
        // attribute, which an empty text leaves out.
        for (const Spare& s : spares) {
            spare.SetBit(s.number);
            Schema::PhysicalDrive* drive =
                new Schema::PhysicalDrive("", static_cast<Platform::WORD>(s.number), 1);
            if (!s.blocks.empty()) {
                drive->SetAttribute(Attribute(ATTR_NAME_TOTAL_BLOCKS, s.blocks));
            }
            Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(drive));
        }
        for (unsigned drive : failed) {
            failedMap.SetBit(drive);
        }
        Schema::Array* array = new Schema::Array(number, logicalMap, data, empty, spare, empty,
                                                 failedMap, NamedValueList(), 0, 0);
        // The published device belongs to the shared pointer and the controller's tree, so the
        // reference returned is good only until the fixture is torn down.
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(array));
        return *array;
    }

    static Texts Read(Schema::Array& array, const std::vector<const char*>& names) {
        Texts texts;
        for (const char* name : names) {
            // An absent attribute gets a text of its own, so that a test can expect one to be
            // missing and not merely empty.
            texts[name] = array.HasAttribute(name) ? array.GetAttributeText(name) : "(none)";
        }
        return texts;
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
};

TEST(ArrayLabel, LettersOfTheArrayNumber) {
    // The letters count without a zero digit: after Z comes AA, and after ZZ comes AAA. For 65,535
    // the last letter is 65,535 mod 26 = 15, P. Going on with 65,535 / 26 - 1 = 2,519 gives 23, X,
    // then 95 gives 17, R, and 2 gives C: CRXP.
    const std::pair<uint16_t, const char*> cases[] = {{0, "A"},     {1, "B"},       {25, "Z"},
                                                      {26, "AA"},   {27, "AB"},     {701, "ZZ"},
                                                      {702, "AAA"}, {65535, "CRXP"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Operations::ArrayLabel(c.first)) << c.first;
    }
}

struct SurveyCase {
    const char* name;
    Platform::WORD arrayNumber;
    std::vector<Disk> disks;
    std::vector<Spare> spares;
    std::vector<unsigned> failed;
    // Only the attributes named here are read and compared, so a case lists just what it is about.
    Texts expected;
};

// The drive survey, the label, the spare check and the status of arrays
// without logical drives (the layout then adds only the next offset and the
// free blocks).
TEST_F(ReadArrayInfoTest, SurveyLabelAndStatus) {
    const char* T = ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE;
    const char* R = ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE;
    const char* B = ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE;
    const char* A = ATTR_NAME_ALIGNMENT_SIZE;
    const char* S = ATTR_NAME_STATUS;
    const char* L = ATTR_NAME_ARRAY_LABEL;
    const char* I = ATTR_NAME_INTERFACE;
    const char* F = ATTR_NAME_FREE_BLOCKS;
    Disk big{0, 1000, 10, 512};
    Disk small{1, 800, 20, 4096};
    // This drive is SATA and not counted, while the other one is SAS. The expected SAS shows that
    // the interface comes from the counted drive.
    Disk clear{1, 800};
    clear.deviceFlags = 0;
    clear.deviceType = 1; // SATA: not the interface taken
    Disk erasing{2, 900};
    erasing.extraFlags = 0x10;
    // Still in the data map, so the survey asks for it and meets the failure.
    Disk gone{1, 800};
    gone.fails = true;
    // The smallest drive sets the block size of 512, yet the alignment is its physical block: 512
    // x 8 = 4,096.
    Disk fourK{2, 900, 10, 512, 3};
    // A block size of 0 must not end in a division by zero. The alignment becomes 1 and the free
    // blocks are still counted: 900 - 10 = 890.
    Disk zeroSize{0, 900, 10, 0};
    // The first case has 2 x (800 - 20) = 1,560 free blocks: the smallest drive limits both, and
    // its own reserve is taken off. The second swaps the drives, to show that the choice does not
    // depend on their order. In the spare cases 799 is too small for 800, while an equal size is
    // enough. The failed map names drive 5, which is no data drive of the array, and still decides
    // the status.
    const SurveyCase cases[] = {
        {"1,000 then 800 blocks: the smaller with its reserve and block size",
         0,
         {big, small},
         {},
         {},
         {{T, "800"},
          {R, "20"},
          {B, "4096"},
          {A, "4096"},
          {S, ATTR_VALUE_STATUS_OK},
          {L, "A"},
          {I, ATTR_VALUE_INTERFACE_SAS},
          {F, "1560"}}},
        {"800 then 1,000 blocks: the same",
         25,
         {Disk{0, 800, 20, 4096}, Disk{1, 1000, 10, 512}},
         {},
         {},
         {{T, "800"}, {R, "20"}, {B, "4096"}, {A, "4096"}, {L, "Z"}}},
        {"512 x 2^3 as last drive: alignment 4,096",
         26,
         {big, fourK},
         {},
         {},
         {{T, "900"}, {B, "512"}, {A, "4096"}, {L, "AA"}}},
        {"bit 0 clear: sizes 0, alignment 512, failed, interface of a counted drive",
         701,
         {big, clear},
         {},
         {},
         {{T, "0"},
          {R, "0"},
          {B, "0"},
          {A, "512"},
          {S, ATTR_VALUE_STATUS_FAILED},
          {L, "ZZ"},
          {I, ATTR_VALUE_INTERFACE_SAS},
          {F, "0"}}},
        {"a failed identify is a failed array, not a missing drive",
         702,
         {big, gone},
         {},
         {},
         {{T, "0"}, {A, "512"}, {S, ATTR_VALUE_STATUS_FAILED}, {L, "AAA"}}},
        {"an erasing drive",
         0,
         {big, erasing},
         {},
         {},
         {{T, "900"}, {S, ATTR_VALUE_STATUS_HAS_ERASING_DRIVE}}},
        {"the failed map wins over erasing",
         0,
         {big, erasing},
         {},
         {5},
         {{S, ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE}}},
        {"a spare of 799 for 800",
         0,
         {Disk{0, 800}},
         {{3, "799"}},
         {},
         {{S, ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL}}},
        {"a spare of 800 for 800",
         0,
         {Disk{0, 800}},
         {{3, "800"}},
         {},
         {{S, ATTR_VALUE_STATUS_OK}}},
        {"a spare without blocks is ignored",
         0,
         {Disk{0, 800}},
         {{3, ""}},
         {},
         {{S, ATTR_VALUE_STATUS_OK}}},
        {"block size 0: alignment 1, no crash",
         0,
         {zeroSize},
         {},
         {},
         {{B, "0"}, {A, "1"}, {S, ATTR_VALUE_STATUS_OK}, {F, "890"}}},
    };
    for (const SurveyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new simulator and controller; otherwise published arrays, spares
        // and drive records would pile up.
        TearDown();
        SetUp();
        Make();
        Schema::Array& array = MakeArray(c.arrayNumber, {}, c.disks, c.spares, c.failed);
        Operations::ReadArrayInfo operation;
        EXPECT_TRUE(operation.visit(array).IsSuccess());
        std::vector<const char*> names;
        for (const auto& e : c.expected) {
            // The pointers refer to keys of the expected map, which outlives the list of names.
            names.push_back(e.first.c_str());
        }
        EXPECT_EQ(c.expected, Read(array, names));
        // With no logical drive there is nothing in use, so the next free offset is 0 in all the
        // cases, failed ones included.
        EXPECT_EQ("0", array.GetAttributeText(ATTR_NAME_NEXT_DATA_OFFSET));
    }
}

// Big drives: the 64-bit count only with the controller's support and a
// 32-bit count of all ones.
TEST_F(ReadArrayInfoTest, BigDriveCountsOnlyWithSupport) {
    for (bool supported : {false, true}) {
        SCOPED_TRACE(supported);
        TearDown();
        SetUp();
        Make();
        if (supported) {
            Set(ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
        }
        // The 32-bit count is full at 4,294,967,295, and the real count of 6,000,000,000 does not
        // fit into it. Without support the full 32-bit value is published as it stands.
        Disk huge{0, 0xFFFFFFFFu};
        huge.bigBlocks = 6000000000ull;
        Schema::Array& array = MakeArray(0, {}, {huge});
        Operations::ReadArrayInfo operation;
        operation.visit(array);
        EXPECT_EQ(supported ? "6000000000" : "4294967295",
                  array.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE));
    }
}

// The predictive-spare check: only with the controller setting, from data
// drives of this array failed by it; also after a failed layout command.
TEST_F(ReadArrayInfoTest, PredictiveSpareCheck) {
    struct Case {
        const char* name;
        bool enabled;
        unsigned failedDrive;
        bool layoutFails;
        const char* expected;
    } cases[] = {
        {"disabled: untouched", false, 1, false, "(none)"},
        {"a data drive of the array", true, 1, false,
         ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE},
        {"a drive of another array", true, 7, false,
         ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_FALSE},
        {"after a failed layout command", true, 1, true,
         ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        if (c.enabled) {
            Set(ATTR_NAME_PREDICTIVE_SPARE_REBUILD, ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED);
        }
        // The check finds failed drives among the controller's published drives. Number 1 is in
        // the array's data map and number 7 is not, which is the difference between the second and
        // third case.
        Schema::PhysicalDrive* drive =
            new Schema::PhysicalDrive("", static_cast<Platform::WORD>(c.failedDrive), 0);
        drive->SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA));
        Core::DevicePublisher::Publish(*controller, Common::shared_ptr<Core::Device>(drive));
        LogicalDriveSpec spec;
        spec.dataDrives = {0, 1};
        spec.blocksPerDrive = 100;
        replies->Set(0, spec);
        // The reply set above is overridden by a failure, so the survey succeeds and only the
        // layout step fails.
        if (c.layoutFails) {
            replies->Fail(0, 0x50);
        }
        Schema::Array& array = MakeArray(0, {0}, {Disk{0, 800}, Disk{1, 800}});
        // A text the operation would not write itself. Finding it afterwards proves that the
        // status was left alone, which a real status value could not show.
        array.SetAttribute(Attribute(ATTR_NAME_STATUS, "EARLIER"));
        Operations::ReadArrayInfo operation;
        Core::OperationReturn result = operation.visit(array);
        EXPECT_EQ(!c.layoutFails, result.IsSuccess());
        EXPECT_EQ(c.expected,
                  Read(array, {ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD})
                      [ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD]);
        // A failed layout command skips the status decision.
        EXPECT_EQ(c.layoutFails ? "EARLIER" : ATTR_VALUE_STATUS_OK,
                  array.GetAttributeText(ATTR_NAME_STATUS));
    }
}

struct LayoutDrive {
    unsigned number;
    // Offset and block count are per data drive, not for the logical drive as a whole.
    uint64_t offset;
    uint64_t blocks;
    // The cases use 19 for queued parity initialisation, which decides the array's status, and 10
    // for expansion, which marks the array as transforming.
    uint8_t unitStatus = 0;
    // Bit 0 on one logical drive is enough to make the array's spare rebuild mode roaming instead
    // of dedicated.
    uint8_t moreUnitFlags = 0;
    uint16_t faultTolerance = 0;
    // The value 0x02 stands for a failed path. It is tested on a controller with multi-path
    // support; without that support the first case expects no multi-domain status.
    uint8_t cabling = 0;
};

struct LayoutCase {
    const char* name;
    std::vector<LayoutDrive> drives;
    uint16_t blockSize; // of the data drives (three of 2,000,000 blocks, 1,000 reserved)
    uint8_t exponent;
    // When false, the last of the three data drives gets its device flag cleared and the survey
    // fails.
    bool drivesOk;
    bool multiPath;
    Texts expected;
};

TEST_F(ReadArrayInfoTest, Layout) {
    const char* GAPS = ATTR_NAME_ARRAY_HAS_GAPS;
    const char* UNAL = ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES;
    const char* LAST = ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE;
    const char* NEXT = ATTR_NAME_NEXT_DATA_OFFSET;
    const char* MAXA = ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE;
    const char* FREE = ATTR_NAME_FREE_BLOCKS;
    const char* STAT = ATTR_NAME_STATUS;
    const char* FT = ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE;
    const char* TRANS = ATTR_NAME_IS_ARRAY_TRANSFORMING;
    const char* MODE = ATTR_NAME_SPARE_REBUILD_MODE;
    const char* MD = ATTR_NAME_MULTI_DOMAIN_STATUS;
    const std::string NONE = "(none)";
    LayoutDrive rpiQueued{0, 0, 100};
    rpiQueued.unitStatus = 19;
    // Begins at block 100, right where the queued drive ends, so there is no gap to override the
    // initialising status.
    LayoutDrive roaming{1, 100, 50};
    roaming.moreUnitFlags = 1;
    roaming.faultTolerance = 3;
    LayoutDrive expanding{0, 0, 100};
    expanding.unitStatus = 10;
    LayoutDrive pathFailed{0, 0, 100};
    pathFailed.cabling = 0x02;
    // Blocks of 512 and an alignment of 4,096 make steps of 8 blocks. With drives at 0 (100
    // blocks) and 104 (50 blocks) the end, 154, is raised to 160, and 3 x (2,000,000 - 1,000 -
    // 160) = 5,996,520 blocks are free. The largest aligned block comes from the lowest set bit of
    // a non-zero offset: 104 gives 8 x 512 = 4,096, and 2,048 gives 1,048,576. In the failed-drive
    // case the survey leaves a block size of 0, so steps are one block and the end stays at 100.
    const LayoutCase cases[] = {
        {"one drive at 0: no gap, aligned, free 3 x 999,000",
         {{0, 0, 1000000}},
         512,
         3,
         true,
         false,
         {{GAPS, NONE},
          {UNAL, ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE},
          {LAST, "0"},
          {NEXT, "1000000"},
          {MAXA, "0"},
          {FREE, "2997000"},
          {STAT, ATTR_VALUE_STATUS_OK},
          {FT, NONE},
          {TRANS, NONE},
          {MODE, ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED},
          {MD, NONE}}},
        {"0 (100) and 104: a gap, used raised to the alignment",
         {{0, 0, 100}, {1, 104, 50}},
         512,
         3,
         true,
         false,
         {{GAPS, ATTR_VALUE_ARRAY_HAS_GAPS_TRUE},
          {NEXT, "160"},
          {LAST, "1"},
          {MAXA, "4096"},
          {FREE, "5996520"},
          {STAT, ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS}}},
        {"offset 2,048: lowest set bit 11",
         {{0, 2048, 100}},
         512,
         3,
         true,
         false,
         {{MAXA, "1048576"}, {UNAL, ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE}}},
        {"offset 2^21: no candidate", {{0, 2097152, 100}}, 512, 3, true, false, {{MAXA, "0"}}},
        {"offset 4 with 8-block alignment: unaligned",
         {{0, 4, 100}},
         512,
         3,
         true,
         false,
         {{UNAL, ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE}, {MAXA, "2048"}}},
        {"equal offsets: the later entry, the higher number",
         {{1, 0, 100}, {3, 0, 200}},
         512,
         3,
         true,
         false,
         {{LAST, "3"}, {NEXT, "200"}, {GAPS, NONE}, {FREE, "5996400"}}},
        {"parity initialisation queued, then a healthy roaming drive",
         {rpiQueued, roaming},
         512,
         3,
         true,
         false,
         {{STAT, ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE},
          {FT, ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE},
          {MODE, ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING},
          {NEXT, "152"}}},
        {"expanding: transforming",
         {expanding},
         512,
         3,
         true,
         false,
         {{TRANS, ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE}, {STAT, ATTR_VALUE_STATUS_OK}}},
        {"drives not ok: free 0 whatever the layout",
         {{0, 0, 100}},
         512,
         3,
         false,
         false,
         {{FREE, "0"}, {NEXT, "100"}, {STAT, ATTR_VALUE_STATUS_FAILED}}},
        {"multi-path with a failed path",
         {pathFailed},
         512,
         3,
         true,
         true,
         {{MD, ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE}}},
        {"multi-path, paths fine",
         {{0, 0, 100}},
         512,
         3,
         true,
         true,
         {{MD, ATTR_VALUE_MULTI_DOMAIN_STATUS_OK}}},
        {"block size 0: one-block alignment, no crash",
         {{0, 0, 100}, {1, 103, 7}},
         0,
         0,
         true,
         false,
         {{GAPS, ATTR_VALUE_ARRAY_HAS_GAPS_TRUE},
          {NEXT, "110"},
          {FREE, "5996670"},
          {UNAL, ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Make();
        if (c.multiPath) {
            Set(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
        }
        std::vector<unsigned> numbers;
        for (const LayoutDrive& d : c.drives) {
            LogicalDriveSpec spec;
            spec.dataDrives = {0, 1, 2};
            spec.dataOffset = d.offset;
            spec.blocksPerDrive = d.blocks;
            spec.unitStatus = d.unitStatus;
            spec.moreUnitFlags = d.moreUnitFlags;
            spec.faultToleranceMode = d.faultTolerance;
            spec.redundantCablingFlags = d.cabling;
            // The reply is filed under the same number that goes into the array's map below, as
            // that map tells the operation which logical drives to ask for.
            replies->Set(static_cast<uint16_t>(d.number), spec);
            numbers.push_back(d.number);
        }
        std::vector<Disk> disks;
        for (unsigned n = 0; n < 3; ++n) {
            Disk disk{n, 2000000, 1000, c.blockSize, c.exponent};
            // Drive 2 alone loses the flag, so two good drives do not make up for a bad one.
            disk.deviceFlags = (c.drivesOk || n != 2) ? 1 : 0;
            disks.push_back(disk);
        }
        Schema::Array& array = MakeArray(0, numbers, disks);
        // Left from an earlier pass: removed, or rewritten.
        array.SetAttribute(Attribute(GAPS, ATTR_VALUE_ARRAY_HAS_GAPS_TRUE));
        array.SetAttribute(Attribute(FT, ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE));
        Operations::ReadArrayInfo operation;
        EXPECT_TRUE(operation.visit(array).IsSuccess());
        std::vector<const char*> names;
        for (const auto& e : c.expected) {
            names.push_back(e.first.c_str());
        }
        EXPECT_EQ(c.expected, Read(array, names));
    }
}

// Without a block size or an alignment the step still runs: alignment
// blocks are 1.
TEST_F(ReadArrayInfoTest, LayoutWithoutAlignmentAttribute) {
    Make();
    LogicalDriveSpec spec;
    spec.dataDrives = {0};
    spec.dataOffset = 3;
    spec.blocksPerDrive = 5;
    replies->Set(0, spec);
    // The array has no data drives and no survey has run, so it carries neither a block size nor
    // an alignment.
    Schema::Array& array = MakeArray(0, {0}, {});
    bool erasing = false, initialising = false;
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // The layout step is called directly because a visit would run the survey first and write the
    // attributes this test needs absent.
    Operations::ReadArrayLayout(array, true, erasing, initialising, result);
    EXPECT_TRUE(result.IsSuccess());
    // 3 + 5 = 8. With steps of one block nothing is raised, and offset 3 counts as aligned.
    EXPECT_EQ("8", array.GetAttributeText(ATTR_NAME_NEXT_DATA_OFFSET));
    EXPECT_EQ(ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE,
              array.GetAttributeText(ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES));
    // No data drives means no room at all, so the result is 0 and not a number wrapped below zero.
    EXPECT_EQ("0", array.GetAttributeText(ATTR_NAME_FREE_BLOCKS));
}

// A failed status read ends the walk: the result carries it, the rebuild
// mode is still written, the layout rows are not.
TEST_F(ReadArrayInfoTest, AFailedLayoutCommandWritesNoLayoutRows) {
    Make();
    LogicalDriveSpec first;
    first.dataDrives = {0};
    first.blocksPerDrive = 10;
    // The roaming flag sits on drive 0, which is read before the failure, so the rebuild mode can
    // still be told from it.
    first.moreUnitFlags = 1;
    replies->Set(0, first);
    replies->Set(1, first);
    // The failure replaces the good reply that was just set for drive 1; drives 0 and 2 lie on
    // either side of it.
    replies->Fail(1, 0x12);
    Schema::Array& array = MakeArray(0, {0, 1, 2}, {Disk{0, 800}});
    Operations::ReadArrayInfo operation;
    Core::OperationReturn result = operation.visit(array);
    EXPECT_FALSE(result.IsSuccess());
    // The sense key shows that the result is the failed command's own, passed on to the caller.
    EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ(ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING,
              array.GetAttributeText(ATTR_NAME_SPARE_REBUILD_MODE));
    // The status is among these: it is not decided after a failed layout, and no earlier value was
    // set here.
    for (const char* name : {ATTR_NAME_NEXT_DATA_OFFSET, ATTR_NAME_FREE_BLOCKS,
                             ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE, ATTR_NAME_STATUS,
                             ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES}) {
        EXPECT_FALSE(array.HasAttribute(name)) << name;
    }
    // Logical drive 2 was never asked for.
    for (const auto& command : LogicalDriveCommands()) {
        EXPECT_NE(2, command.second);
    }
}

// ---- array type (bottom-up) ----

class ArrayTypeTest : public ReadArrayInfoTest {
public:
    // Publishes a logical drive of the given type below the array. A null type leaves the type
    // attribute out, which is not the same as an empty one. The partner's signature is written
    // only together with the drive's own, so it is ignored when the signature is empty.
    Schema::LogicalDrive& Typed(Schema::Array& array, Platform::WORD number, const char* type,
                                const std::string& signature = "", const std::string& other = "") {
        Schema::LogicalDrive& drive = AddLogicalDrive(array, number, "");
        if (type != nullptr) {
            drive.SetAttribute(Attribute(ATTR_NAME_LOGICAL_DRIVE_TYPE, type));
        }
        if (!signature.empty()) {
            drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE, signature));
            drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE_OTHER, other));
        }
        return drive;
    }

    // Runs the operation with a context that selects the bottom-up pass, where the array's type is
    // settled from logical drives that are already published. The children and their types must
    // therefore be in place before the call.
    std::string BottomUp(Schema::Array& array) {
        Operations::ReadArrayInfo operation;
        operation.SetContext(Common::shared_ptr<ReenumerateContext>(new ReenumerateContext(2)));
        EXPECT_TRUE(operation.visit(array).IsSuccess());
        return array.GetAttributeText(ATTR_NAME_ARRAY_TYPE);
    }
};

TEST_F(ArrayTypeTest, BackupWithAPartnerOfAnotherCountIsOrphaned) {
    Make();
    Schema::Array& backup = AddArray(*controller, 0, {0, 1}, {0});
    Schema::Array& primary = AddArray(*controller, 1, {2}, {1});
    // The signatures cross over: this drive is S0 and names P0, the primary is P0 and names S0.
    // That is how the two arrays are known as partners.
    Schema::LogicalDrive& b0 =
        Typed(backup, 0, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP, "S0", "P0");
    Schema::LogicalDrive& b1 =
        Typed(backup, 1, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP);
    // The primary array has one logical drive against two in the backup array, so the pair does
    // not match.
    Typed(primary, 2, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY, "P0", "S0");
    EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN, BottomUp(backup));
    // Both drives are retyped with the array, including the second one, which has no signature of
    // its own.
    for (Schema::LogicalDrive* drive : {&b0, &b1}) {
        EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN,
                  drive->GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));
    }
    // Equal counts keep the pair: the primary's partner array holds two.
    Schema::LogicalDrive& second =
        Typed(primary, 3, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY);
    EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY, BottomUp(primary));
    EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY,
              second.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));
}

TEST_F(ArrayTypeTest, DataThenPrimaryIsDataAndRetyped) {
    Make();
    Schema::Array& array = AddArray(*controller, 0, {0, 1}, {0});
    Schema::LogicalDrive& d0 = Typed(array, 0, ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
    // One plain data drive decides for the whole array, and the primary beside it is rewritten as
    // data so that drive and array types agree.
    Schema::LogicalDrive& d1 =
        Typed(array, 1, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY);
    EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_DATA, BottomUp(array));
    EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA,
              d0.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));
    EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA,
              d1.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));
    // Nothing was sent in the bottom-up pass.
    EXPECT_TRUE(sim->ReceivedControllerCommands().empty());
}

TEST_F(ArrayTypeTest, CacheIsKeptAndAnUntypedDriveMeansData) {
    Make();
    Schema::Array& cache = AddArray(*controller, 0, {0}, {0});
    // The cache type must be there before the pass. It is kept and the drives below are left
    // untouched, where a primary drive would otherwise set the array's type.
    cache.SetAttribute(Attribute(ATTR_NAME_ARRAY_TYPE, ATTR_VALUE_ARRAY_TYPE_CACHE));
    Schema::LogicalDrive& c0 =
        Typed(cache, 0, ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY);
    EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_CACHE, BottomUp(cache));
    EXPECT_EQ(ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY,
              c0.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_TYPE));

    Schema::Array& other = AddArray(*controller, 1, {1}, {1});
    // The null type leaves the attribute out, and a drive without a type counts as data.
    Typed(other, 1, nullptr);
    EXPECT_EQ(ATTR_VALUE_ARRAY_TYPE_DATA, BottomUp(other));
}

} // namespace

namespace {

// The layout fields and identify records as a machine description gives
// them.
TEST_F(ReadArrayInfoTest, LayoutFromAMachineDescription) {
    const char* const xml = R"(<machine>
  <adapter driver="array-controller" path="\\.\Scsi1:">
    <array-controller>
      <controller-command opcode="0x11" data="01"/>
      <logical-drive-config unit="0" data-drives="0,1" fault-tolerance-mode="2"
                            data-offset="0" blocks-per-drive="1000" blocks-left-to-recover="5"
                            big-blocks-left-to-recover="0" replacement-drives="1"
                            spare-to-replace="2,1" redundant-cabling-flags="2"/>
      <physical-drive-record number="0">
        <field name="wLogicalBlockSize" value="512"/> <field name="dwTotalBlocks" value="5000"/>
        <field name="dwReservedBlocks" value="100"/> <field name="bDeviceFlags" value="1"/>
      </physical-drive-record>
      <physical-drive-record number="1">
        <field name="wLogicalBlockSize" value="512"/> <field name="dwTotalBlocks" value="4000"/>
        <field name="dwReservedBlocks" value="100"/> <field name="bDeviceFlags" value="1"/>
        <field name="bLogicalBlocksPerPhysicalBlock" value="3"/>
      </physical-drive-record>
    </array-controller>
  </adapter>
</machine>)";
    std::string error;
    std::shared_ptr<Platform::Sim::Machine> described = Platform::Sim::ReadMachineXml(xml, error);
    // The reader returns null on a bad description, so this must stop the test before the machine
    // is installed.
    ASSERT_TRUE(described) << error;
    // Replaces the machine the fixture set up. It has to come before Make, so that the controller
    // is built on the described one.
    Platform::Sim::InstallMachine(described);
    Make();
    Set(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    // Unlike the other layout tests, this one gets its array from discovery, so the data drives
    // come from the description and not from a map made by hand.
    ASSERT_TRUE(DiscoverArrays().IsSuccess());
    ASSERT_EQ(1u, Arrays().size());
    Schema::Array& array = *Arrays()[0];
    Operations::ReadArrayInfo operation;
    EXPECT_TRUE(operation.visit(array).IsSuccess());
    // The smaller drive gives 4,000 blocks, and its exponent 3 gives an alignment of 512 x 8 =
    // 4,096. The logical drive ends at 1,000, a multiple of 8, which leaves 2 x (4,000 - 100 -
    // 1,000) = 5,800 blocks free. Cabling flags of 2 together with multi-path support make the
    // path failure.
    EXPECT_EQ((Texts{{ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE, "4000"},
                     {ATTR_NAME_ALIGNMENT_SIZE, "4096"},
                     {ATTR_NAME_NEXT_DATA_OFFSET, "1000"},
                     {ATTR_NAME_FREE_BLOCKS, "5800"},
                     {ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE, ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE},
                     {ATTR_NAME_MULTI_DOMAIN_STATUS, ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE},
                     {ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK}}),
              Read(array, {ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE, ATTR_NAME_ALIGNMENT_SIZE,
                           ATTR_NAME_NEXT_DATA_OFFSET, ATTR_NAME_FREE_BLOCKS,
                           ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE, ATTR_NAME_MULTI_DOMAIN_STATUS,
                           ATTR_NAME_STATUS}));

    std::string odd = xml;
    // The list is cut to one number, and a list that does not come in pairs must be refused. 22 is
    // the length of the text being replaced, so the two have to change together.
    odd.replace(odd.find("spare-to-replace=\"2,1\""), 22, "spare-to-replace=\"2\"");
    EXPECT_FALSE(Platform::Sim::ReadMachineXml(odd, error));
    // Position 0 means that the message begins by naming a line; which line it is stays open.
    EXPECT_EQ(0u, error.find("line ")) << error;
}

} // namespace
