/*
 * Builds identify, controller parameter and subsystem replies at fixed offsets, runs the
 * controller parameters worker on them and checks the settings it publishes. What appears depends
 * on more than the reply: support attributes on the device, the controller's expansion flag, the
 * number of logical drives and array mode each switch parts of it on or off. Tests therefore
 * prepare the controller first, then read, and often read again with one input changed. Attributes
 * stay on the device between reads, which is how removals and untouched values are told apart.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/controllers/info/controller_info_workers.h"
#include "tests/operations/controllers/info/worker_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace WorkerTests;
using Operations::ControllerInfo::FeaturePages;
using Operations::ControllerInfo::IdentifyReply;
using Operations::ControllerInfo::ParametersReply;
using Operations::ControllerInfo::ReadControllerParameters;
using Operations::ControllerInfo::SubsystemReply;

// The subsystem block with port counts (492, 493) and the connection modes
// (+9) of the records at 708 (internal) and 964 (external), 32 bytes apart.
Bytes PortModes(const std::vector<uint8_t>& internal, const std::vector<uint8_t>& external) {
    // Each list has room for eight records: 708 + 8 * 32 = 964, so the internal list ends where
    // the external one begins. The mode of the third internal port is at 708 + 64 + 9 = 781.
    Bytes reply(2048, 0);
    reply[492] = static_cast<uint8_t>(internal.size());
    reply[493] = static_cast<uint8_t>(external.size());
    for (size_t i = 0; i < internal.size(); ++i) {
        reply[708 + 32 * i + 9] = internal[i];
    }
    for (size_t i = 0; i < external.size(); ++i) {
        reply[964 + 32 * i + 9] = external[i];
    }
    return reply;
}

// An identify reply: logical drives (byte 0), dwYetMoreControllerFlags (184),
// dwFixedStructureLength (240), dwEvenMoreControllerFlags (268).
Bytes Identify(uint8_t logicalDrives, uint32_t yetMoreFlags = 0, uint32_t fixedLength = 0,
               uint32_t evenMoreFlags = 0) {
    // Flags at 268 take effect only if the caller also passes bit 20 in the flags at 184 and a
    // fixed length above 268. With the defaults the extended part is not valid.
    Bytes reply(1024, 0);
    reply[0] = logicalDrives;
    Platform::Sim::PutReply32(reply, 184, yetMoreFlags);
    Platform::Sim::PutReply32(reply, 240, fixedLength);
    Platform::Sim::PutReply32(reply, 268, evenMoreFlags);
    return reply;
}

// Fields default to zero and carry their reply offset beside them, so a test names just the
// settings it cares about. A total length of zero also means that fields which need a longer
// structure are not read.
struct Parameters {
    uint8_t configFlags = 0;     // 5
    uint16_t queueDepth = 0;     // 6
    uint8_t elevator = 0;        // 10
    uint8_t rebuild = 0;         // 14
    uint8_t expand = 0;          // 15
    uint8_t postTimeout = 0;     // 120
    uint8_t driveFlags = 0;      // 125
    uint32_t totalLength = 0;    // 188
    uint32_t moreConfig = 0;     // 196
    uint32_t moreNvram = 0;      // 200
    uint16_t latency = 0;        // 204
    uint8_t dcache = 0, icache = 0; // 256, 257

    Bytes Reply() const {
        Bytes reply(512, 0);
        reply[5] = configFlags;
        Platform::Sim::PutReply16(reply, 6, queueDepth);
        reply[10] = elevator;
        reply[14] = rebuild;
        reply[15] = expand;
        reply[120] = postTimeout;
        reply[125] = driveFlags;
        Platform::Sim::PutReply32(reply, 188, totalLength);
        Platform::Sim::PutReply32(reply, 196, moreConfig);
        Platform::Sim::PutReply32(reply, 200, moreNvram);
        Platform::Sim::PutReply16(reply, 204, latency);
        reply[256] = dcache;
        reply[257] = icache;
        return reply;
    }
};

// Cuts the ten characters of "ATTR_NAME_" and builds the matching true value:
// "ATTR_NAME_VOD_SUPPORTED" becomes "ATTR_VALUE_VOD_SUPPORTED_TRUE". It relies on the name having
// that prefix; a text shorter than ten characters makes substr throw.
std::string TrueValue(const std::string& name) {
    return "ATTR_VALUE_" + name.substr(10) + "_TRUE";
}

class ControllerParametersTest : public WorkerFixture {
protected:
    // The defaults give an empty subsystem block and the identify path. Feature pages are used
    // only if the last argument is true, whatever the list holds.
    void Read(const Bytes& identify, const Parameters& parameters, const Bytes& subsystem = Bytes(),
              const FeaturePages& pages = FeaturePages(), bool pagesSupported = false) {
        ReadControllerParameters(Controller(), Buffer<Dictionary::IDENTIFY_CONTROLLER>(identify),
                                 Buffer<Dictionary::CONTROLLER_PARAMETERS>(parameters.Reply()),
                                 Buffer<Dictionary::SUBSYSTEM_PARAMETERS>(subsystem), std::string(),
                                 pages, pagesSupported);
    }
    void Supported(const std::string& name) { Set(name, TrueValue(name)); }
    // Rapid rebuild is left out, so a test can read once without it and once with it.
    void SupportEverything() {
        for (const char* name :
             {ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_NAME_BOOT_VOLUME_SUPPORTED,
              ATTR_NAME_VOD_SUPPORTED, ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL,
              ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED,
              ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED,
              ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED}) {
            Supported(name);
        }
        // Without the expansion flag neither the expand priority nor the rebuild mode is
        // published, and a memory size is one way to raise it.
        Controller().SetExpansionMemorySize(256); // the expansion flag
    }
};

TEST_F(ControllerParametersTest, PortModesDecideMatchAndControllerMode) {
    Supported(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    // Mode 0xFF is skipped, and the other ports are compared with each other. All 1 gives HBA mode
    // and all 0 the array mode. A mismatch gives mixed, and so does a list with nothing to compare
    // or with a code such as 2, although the ports still count as matching there.
    const struct {
        std::vector<uint8_t> internal, external;
        bool match;
        const char* mode;
    } cases[] = {
        {{0, 0, 1}, {}, false, ATTR_VALUE_CONTROLLER_MODE_MIXED},
        {{0xFF, 1, 1}, {}, true, ATTR_VALUE_CONTROLLER_MODE_HBA},
        {{1, 0xFF}, {1}, true, ATTR_VALUE_CONTROLLER_MODE_HBA}, // 0xFF keeps the match
        {{0, 1}, {0}, false, ATTR_VALUE_CONTROLLER_MODE_MIXED}, // stops before the external one
        {{0, 0}, {0}, true, ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY},
        {{}, {}, true, ATTR_VALUE_CONTROLLER_MODE_MIXED}, // no records at all
        {{0xFF, 0xFF}, {}, true, ATTR_VALUE_CONTROLLER_MODE_MIXED}, // nothing counted
        {{2}, {2}, true, ATTR_VALUE_CONTROLLER_MODE_MIXED},
    };
    for (const auto& c : cases) {
        // The mode is reset before each case, so a result left by the previous one cannot pass for
        // a new one.
        Set(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
        Read(Identify(1), Parameters(), PortModes(c.internal, c.external));
        EXPECT_EQ(device->IsAttributeTrue(ATTR_NAME_ALL_PORTS_MATCH), c.match) << testing::PrintToString(c.internal);
        EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MODE), c.mode) << testing::PrintToString(c.internal);
    }
}

TEST_F(ControllerParametersTest, PortCountsAboveEightStayInsideTheirLists) {
    Supported(ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    // Nine internal ports, eight records of HBA mode: a ninth record would be
    // the first external one, whose mode is RAID.
    Bytes nine = PortModes(std::vector<uint8_t>(8, 1), {0});
    // The count is raised to nine by hand while eight records are filled. A walk that trusted it
    // would read 708 + 8 * 32 + 9 = 973, the external port with mode 0, and report a mismatch.
    nine[492] = 9;
    nine[493] = 0;
    Read(Identify(1), Parameters(), nine);
    EXPECT_EQ(Text(ATTR_NAME_ALL_PORTS_MATCH), ATTR_VALUE_ALL_PORTS_MATCH_TRUE);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);

    // 255 of each: past the lists lie the temperatures and the rest of the
    // block (mode 0), and past the reply nothing at all.
    Bytes all = PortModes(std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 1));
    // With a count of 255 the last internal mode would be at 708 + 254 * 32 + 9 = 8845, far beyond
    // the 2048-byte reply. Each walk has to stop after eight records.
    all[492] = 255;
    all[493] = 255;
    Read(Identify(1), Parameters(), all);
    EXPECT_EQ(Text(ATTR_NAME_ALL_PORTS_MATCH), ATTR_VALUE_ALL_PORTS_MATCH_TRUE);
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);
}

TEST_F(ControllerParametersTest, WithoutMixedModeSupportPortsAreNotWalked) {
    // Two ports of mode 0 would give the array mode if they were walked, so the HBA value
    // surviving shows that the earlier mode is left alone.
    Set(ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA);
    Read(Identify(1), Parameters(), PortModes({0, 0}, {}));
    EXPECT_FALSE(Has(ATTR_NAME_ALL_PORTS_MATCH));
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);
}

TEST_F(ControllerParametersTest, NoLogicalDrives) {
    SupportEverything();
    // The inputs are set against the expected results: the cache bit is on, the elevator is off
    // and the depth is 8. With no logical drives, defaults are published instead of what the
    // controller reports.
    Parameters p;
    p.driveFlags = 0x01;  // write cache bit
    p.elevator = 1;       // elevator off
    p.queueDepth = 8;
    p.configFlags = 0x0C; // degraded-performance and inconsistency-repair bits
    p.expand = 0;
    p.rebuild = 0;
    Read(Identify(0), p);
    EXPECT_EQ(Text(ATTR_NAME_DRIVE_WRITE_CACHE), ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED);
    EXPECT_EQ(Text(ATTR_NAME_ELEVATOR_SORT), ATTR_VALUE_ELEVATOR_SORT_ENABLED);
    EXPECT_EQ(Text(ATTR_NAME_QUEUE_DEPTH), ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC);
    EXPECT_EQ(Text(ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION),
              "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED");
    EXPECT_EQ(Text(ATTR_NAME_INCONSISTENCY_REPAIR_POLICY),
              "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_DISABLED");
    EXPECT_EQ(Text(ATTR_NAME_EXPAND_PRIORITY), ATTR_VALUE_EXPAND_PRIORITY_MEDIUM);
    EXPECT_EQ(Text(ATTR_NAME_REBUILD_PRIORITY), ATTR_VALUE_REBUILD_PRIORITY_MEDIUM);
    // The same parameters are read again with rapid rebuild supported, so the new default priority
    // comes from that attribute alone.
    Supported(ATTR_NAME_RAPID_REBUILD_SUPPORTED);
    Read(Identify(0), p);
    EXPECT_EQ(Text(ATTR_NAME_REBUILD_PRIORITY), ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH);
}

TEST_F(ControllerParametersTest, WithLogicalDrivesThePolicySwitchesAreRead) {
    SupportEverything();
    Parameters p;
    p.driveFlags = 0x01 | 0x40;
    p.elevator = 1;
    p.queueDepth = 16;
    p.configFlags = 0x0C | 0x10 | 0x80;
    p.expand = 0x76;
    p.postTimeout = 15;
    p.moreNvram = 0x20;
    p.latency = 4;
    p.dcache = 3;
    // 200 does not fit in a signed byte, so a wrong sign would show up as a negative number.
    p.icache = 200;
    // With two logical drives the reported values count. The cache bit and elevator value that
    // were overridden without drives now give an enabled cache and a disabled elevator sort.
    Read(Identify(2), p);
    EXPECT_EQ(Text(ATTR_NAME_POST_PROMPT_TIMEOUT), "15");
    EXPECT_EQ(Text(ATTR_NAME_DRIVE_WRITE_CACHE), ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED);
    EXPECT_EQ(Text(ATTR_NAME_ELEVATOR_SORT), ATTR_VALUE_ELEVATOR_SORT_DISABLED);
    EXPECT_EQ(Text(ATTR_NAME_QUEUE_DEPTH), ATTR_VALUE_QUEUE_DEPTH_16);
    EXPECT_EQ(Text(ATTR_NAME_EXPAND_PRIORITY), ATTR_VALUE_EXPAND_PRIORITY_HIGH);
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION));
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_FIRMWARE_REQUEST_COALESCING)); // bit 7: off
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_RIGHT_PHYS_ENABLED));
    EXPECT_EQ(Text(ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING),
              ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_30);
    EXPECT_EQ(Text(ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE), "3");
    EXPECT_EQ(Text(ATTR_NAME_ICACHE_ERROR_HANDLING_VALUE), "200");
    EXPECT_EQ(Text(ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS),
              "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED");

    // Codes outside the tables: no queue depth (the earlier one stays),
    // the default latency setting.
    p.queueDepth = 12;
    p.latency = 9;
    Read(Identify(2), p);
    EXPECT_EQ(Text(ATTR_NAME_QUEUE_DEPTH), ATTR_VALUE_QUEUE_DEPTH_16);
    EXPECT_EQ(Text(ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING),
              ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT);
}

TEST_F(ControllerParametersTest, UnsupportedSettingsAreNotPublished) {
    Parameters p;
    // Queue depth and data cache value are valid codes, so their absence below comes from the
    // missing support and not from the values.
    p.queueDepth = 16;
    p.dcache = 3;
    Read(Identify(2), p);
    for (const char* name :
         {ATTR_NAME_QUEUE_DEPTH, ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION,
          ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION, ATTR_NAME_RIGHT_PHYS_ENABLED,
          ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING, ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE,
          ATTR_NAME_BOOT_VOLUME_PRIMARY, ATTR_NAME_EXPAND_PRIORITY, ATTR_NAME_CURRENT_REBUILD_MODE}) {
        EXPECT_FALSE(Has(name)) << name;
    }
    // Request coalescing needs no support attribute, and its bit works in reverse: bit 7 is clear
    // here, which means on.
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_FIRMWARE_REQUEST_COALESCING));
}

TEST_F(ControllerParametersTest, ArrayModeOffStopsAfterTheRemovals) {
    SupportEverything();
    for (const char* name : {ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION,
                             ATTR_NAME_RAID1_WRITE_BUFFERING, ATTR_NAME_FIRMWARE_REQUEST_COALESCING}) {
        // The helper is used here just to plant a value. With these three already on the device,
        // the test can tell removal from never having been published.
        Supported(name);
    }
    // Controller mode 1 at 292 with bit 20 and a fixed length above 292.
    Bytes identify = Identify(2, 0x00100000, 300);
    identify[292] = 1;
    // Array mode is a state of the controller, set by this call and not by the parameters worker,
    // so it has to come before the read.
    Controller().ReadRaidCapabilityFlags(Buffer<Dictionary::IDENTIFY_CONTROLLER>(identify),
                                         FeaturePages(), false);
    ASSERT_FALSE(Controller().IsArrayModeActive());
    Parameters p;
    p.postTimeout = 5;
    Read(identify, p, PortModes({1}, {}));
    // The prompt timeout and the port walk are handled even with array mode off, so these two are
    // still published.
    EXPECT_EQ(Text(ATTR_NAME_POST_PROMPT_TIMEOUT), "5");
    EXPECT_EQ(Text(ATTR_NAME_CONTROLLER_MODE), ATTR_VALUE_CONTROLLER_MODE_HBA);
    for (const char* name :
         {ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION, ATTR_NAME_RAID1_WRITE_BUFFERING,
          ATTR_NAME_FIRMWARE_REQUEST_COALESCING, ATTR_NAME_EXPAND_PRIORITY,
          ATTR_NAME_REBUILD_PRIORITY, ATTR_NAME_ELEVATOR_SORT, ATTR_NAME_QUEUE_DEPTH,
          ATTR_NAME_CURRENT_REBUILD_MODE}) {
        EXPECT_FALSE(Has(name)) << name;
    }
}

TEST_F(ControllerParametersTest, DriveWriteCacheAbsentWithBit14) {
    Parameters p;
    // The cache bit is set and there is a logical drive, so the absent attribute is due to bit 14
    // of the identify flags.
    p.driveFlags = 0x01;
    Read(Identify(1, 1u << 14), p);
    EXPECT_FALSE(Has(ATTR_NAME_DRIVE_WRITE_CACHE));
}

TEST_F(ControllerParametersTest, RebuildModeNeedsAStructureLongerThan196) {
    Controller().SetPowerlessTransformationFlag(1); // the expansion flag without memory
    const struct {
        uint32_t length;
        const char* mode;
    } cases[] = {
        {196, ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC},
        {200, ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL},
    };
    for (const auto& c : cases) {
        Parameters p;
        p.totalLength = c.length;
        // The bit is set in both cases, which leaves the length as the one thing that decides the
        // mode.
        p.moreConfig = 0x04;
        Read(Identify(1), p);
        EXPECT_EQ(Text(ATTR_NAME_CURRENT_REBUILD_MODE), c.mode) << c.length;
    }
}

TEST_F(ControllerParametersTest, BootVolumesAsHex) {
    Supported(ATTR_NAME_BOOT_VOLUME_SUPPORTED);
    Parameters p;
    // The boot volume bytes have no field in Parameters, so the reply is patched here and passed
    // to the worker directly instead of through Read.
    Bytes reply = p.Reply();
    for (int i = 0; i < 16; ++i) {
        // The two 16-byte ids lie back to back at 156 and 172. Each gives 32 uppercase hex digits,
        // and the small values of the second check that leading zeros are kept.
        reply[156 + i] = static_cast<uint8_t>(0xA0 + i);
        reply[172 + i] = static_cast<uint8_t>(i);
    }
    ReadControllerParameters(Controller(), Buffer<Dictionary::IDENTIFY_CONTROLLER>(Identify(1)),
                             Buffer<Dictionary::CONTROLLER_PARAMETERS>(reply),
                             Buffer<Dictionary::SUBSYSTEM_PARAMETERS>(Bytes()), std::string(),
                             FeaturePages(), false);
    EXPECT_EQ(Text(ATTR_NAME_BOOT_VOLUME_PRIMARY), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(Text(ATTR_NAME_BOOT_VOLUME_SECONDARY), "000102030405060708090A0B0C0D0E0F");
}

TEST_F(ControllerParametersTest, WriteBufferingAndPredictiveSpareSupport) {
    Parameters p;
    p.configFlags = 0x40; // RAID 1 write buffering on
    p.driveFlags = 0x80;  // predictive spare rebuild on
    // Feature record of page 2, sub-page 1: bFlags bit 3, bFlagsForSpares bit 2.
    FeaturePages record = Buffer<Dictionary::SENSE_FEATURE>(FeatureList(2, 1, {0x08, 0, 0x04}));
    // Support and configuring are separate answers: bit 3 makes write buffering supported while
    // configuring it stays false. Its current state then comes from the parameters.
    Read(Identify(1), p, Bytes(), record, true);
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED));
    EXPECT_EQ(Text(ATTR_NAME_PREDICTIVE_SPARE_REBUILD), ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED);

    // A record too short for the spares byte; the identify flags do not count
    // while feature pages are used.
    device->RemoveAttribute(ATTR_NAME_PREDICTIVE_SPARE_REBUILD);
    // Two data bytes end the record before the spares byte, so spare support has to read as false.
    record = Buffer<Dictionary::SENSE_FEATURE>(FeatureList(2, 1, {0x00, 0x00}));
    Read(Identify(1, 0x00100000, 300, (1u << 5) | (1u << 15)), p, Bytes(), record, true);
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING));
    // The first read published this value and the test did not remove it, so its absence shows
    // that the worker takes it away once support is gone.
    EXPECT_FALSE(Has(ATTR_NAME_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED));
    EXPECT_FALSE(Has(ATTR_NAME_PREDICTIVE_SPARE_REBUILD));

    // Identify path: bits 5, 6 and 15 of dwEvenMoreControllerFlags, valid
    // only with bit 20 and a fixed length above 268.
    Read(Identify(1, 0x00100000, 300, (1u << 5) | (1u << 6) | (1u << 15)), p);
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeTrue(ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED));
    // The flags are the same as before, but a fixed length of 268 ends where their word begins, so
    // none of them counts. This read must turn the earlier true values back to false.
    Read(Identify(1, 0x00100000, 268, (1u << 5) | (1u << 6) | (1u << 15)), p);
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING));
    EXPECT_TRUE(device->IsAttributeFalse(ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED));
}

} // namespace
