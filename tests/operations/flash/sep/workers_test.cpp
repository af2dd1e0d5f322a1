// The SEP download workers on their own: transfers per image size, what a
// failure leaves in the result, the location text, and how Rediscover
// recognises a SEP that came back changed.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "operations/flash/sep/flash_product_table.h"
#include "operations/flash/sep/sep_flash_threadable.h"
#include "platform/threads/clock.h"
#include "schema/enclosure/enclosure_devices.h"

#include <algorithm>

namespace {

using Operations::Mode7SEPFlashThreadable;
using Operations::ModeEFSEPFlashThreadable;
using Operations::ModeESEPFlashThreadable;
using Operations::SepRoute;
using Platform::Sim::Sense;
using Platform::Sim::SenseFormat;
using SepFlashTests::Bytes;
using SepFlashTests::FlashLog;
using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;
// Route handed to the workers in each test here except the adapter one, which takes the route from
// its table.
constexpr SepRoute kViaController = SepRoute::ArrayController;

// Puts simulated SEPs with a chosen WWID, port and box on the controller, for the tests where
// recognition after a restart depends on those values. AddWithWwid only places the SEP. Its
// callers run Discover() themselves, once the placement and the restart are scripted, and only
// then use SepDevice(number).
class Workers : public SepFlashFixture {
public:
    // A SEP with the WWID given, discovered.
    void AddWithWwid(uint16_t number, const std::string& product, const std::string& revision,
                     const std::array<uint8_t, 8>& wwid, const std::string& port = "1I",
                     uint8_t box = 1) {
        auto sep = std::make_shared<Platform::Sim::Sep>(
            Platform::Sim::ScsiIdentity{0x0D, "VASKSIM", product, revision});
        Platform::Sim::ControllerSepPlacement placement;
        placement.product = product;
        placement.wwid = wwid;
        placement.port = port;
        placement.box = box;
        // The simulated controller and simSeps share the same object, so what a test scripts or
        // reads through simSeps is the very SEP the worker talks to.
        seps->Add(number, sep, placement);
        simSeps[number] = sep;
    }
};

// Each trace entry reads as SEP, mode byte, offset and length. 10000 bytes give two transfers of
// 4096 and a remainder of 10000 - 8192 = 1808. 8192 bytes divide evenly, and no empty transfer may
// follow the second chunk.
TEST_F(Workers, BinaryDownloadsGoInWholeChunksAndOneRemainder) {
    struct Case {
        size_t size;
        Strings transfers;
    } cases[] = {
        {10000, {"S5:07@0+4096", "S5:07@4096+4096", "S5:07@8192+1808"}},
        {8192, {"S5:07@0+4096", "S5:07@4096+4096"}},
    };
    AddSep(5, "SEP-PRODUCT-01  ", 1);
    Discover();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        machine->ClearRequestLog();
        // Image() adds 16 bytes to the length it is given, so 16 is taken off to make the whole
        // image exactly c.size bytes.
        Bytes image = Image("2.00", c.size - 16);
        Mode7SEPFlashThreadable worker(SepDevice(5), "SEP-PRODUCT-01  ", image.data(),
                                       static_cast<uint32_t>(image.size()), kViaController);
        worker.Flash();
        EXPECT_TRUE(worker.Result().IsSuccess());
        EXPECT_EQ(c.transfers, Trace());
        EXPECT_EQ(image, simSeps[5]->Firmware().InstalledImage());
    }
    // The product's chunk size for mode 0x0E.
    machine->ClearRequestLog();
    Bytes image = Image("2.00", 1000 - 16);
    // The chunk size comes from the constructor argument, 256 here: 1000 bytes are three full
    // chunks (768 bytes) and a remainder of 232. The key passed is not the product of the
    // simulated SEP, and the transfers do not depend on that.
    ModeESEPFlashThreadable worker(SepDevice(5), "SEP-PRODUCT-03  ", image.data(), 1000, 256,
                                   kViaController);
    worker.Flash();
    EXPECT_EQ((Strings{"S5:0E@0+256", "S5:0E@256+256", "S5:0E@512+256", "S5:0E@768+232"}),
              Trace());
}

// Sends the same refusal to the three kinds of worker. Each must report a device flash error and
// the SEP's unique ID, but only the mode 0xEF worker may also carry the additional status.
TEST_F(Workers, OnlyTheModeEFWorkerKeepsTheAdditionalStatus) {
    AddSep(5, "SEP-PRODUCT-06  ", 1);
    Discover();
    Bytes image = Image("2.00", 5000);
    Sense refused{SenseFormat::Fixed, 0x05, 0x2C, 0x00, 0x102};
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // 0x3B is the SCSI WRITE BUFFER opcode, so the refusal meets the download itself. It is
        // scripted anew in each pass, because each worker has to run into its own.
        simSeps[5]->ScriptCheckCondition(refused, 1, 0x3B);
        std::unique_ptr<Operations::SEPFlashThreadable> worker;
        uint32_t size = static_cast<uint32_t>(image.size());
        if (kind == 0) {
            worker.reset(new Mode7SEPFlashThreadable(SepDevice(5), "K", image.data(), size, kViaController));
        } else if (kind == 1) {
            worker.reset(
                new ModeESEPFlashThreadable(SepDevice(5), "K", image.data(), size, 4096, kViaController));
        } else {
            worker.reset(new ModeEFSEPFlashThreadable(SepDevice(5), "SEP-PRODUCT-06  ",
                                                      image.data(), size, kViaController));
        }
        worker->Flash();
        EXPECT_EQ(ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR,
                  worker->Result().GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(IdOf(5), worker->Result().GetAttributeText(ATTR_NAME_UNIQUE_ID));
        EXPECT_EQ(kind == 2, worker->Result().HasAttribute(ATTR_NAME_ADDITIONAL_STATUS));
        if (kind == 2) {
            // The value 0x102 from the scripted sense data appears as decimal text: 256 + 2 = 258.
            EXPECT_EQ("258", worker->Result().GetAttributeText(ATTR_NAME_ADDITIONAL_STATUS));
        }
    }
}

// The sense data differs from the previous test only in 0x24 in place of 0x2C and in having no
// additional value, yet the result is a plain failure instead of a device flash error. After such
// a failure Reset() and Rediscover() must neither send a request nor write to the log.
TEST_F(Workers, AnotherFailureMakesResetAndRediscoverDoNothing) {
    AddSep(5, "SEP-PRODUCT-06  ", 1);
    Discover();
    Bytes image = Image("2.00", 5000);
    simSeps[5]->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x05, 0x24, 0x00}, 1, 0x3B);
    ModeEFSEPFlashThreadable worker(SepDevice(5), "SEP-PRODUCT-06  ", image.data(),
                                    static_cast<uint32_t>(image.size()), kViaController);
    worker.Flash();
    // Both logs are emptied after Flash(), so anything found in them below can only come from
    // Reset() or Rediscover().
    machine->ClearRequestLog();
    FlashLog().text.clear();
    worker.Reset();
    EXPECT_FALSE(worker.Rediscover());
    EXPECT_TRUE(Trace().empty());
    EXPECT_TRUE(FlashLog().text.empty());
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, worker.Result().GetAttributeText(ATTR_NAME_STATUS));
}

TEST_F(Workers, AFailedCaptureGivesColonZeroAndMatchesNoSilentCandidate) {
    AddSep(5, "SEP-PRODUCT-06  ", 1);
    seps->ScriptRestart(5, 60000);
    Discover();
    Bytes image = Image("2.00", 5000);
    // Scripted after Discover() and before the worker exists, so that the failure hits the
    // worker's own 0x15 capture. The port then stays empty and the box 0, which gives ":0", and
    // the WWID reads as sixteen zeros. The download does not need the capture and still succeeds.
    sim->ScriptCommandStatus(4, 1, 0x15);
    ModeEFSEPFlashThreadable worker(SepDevice(5), "SEP-PRODUCT-06  ", image.data(),
                                    static_cast<uint32_t>(image.size()), kViaController);
    EXPECT_EQ(":0", worker.LocationText());
    EXPECT_EQ("0000000000000000", worker.WwidText());
    worker.Flash();
    worker.Reset();
    EXPECT_TRUE(worker.Result().IsSuccess());
    // Matches the 60000 ms restart scripted above. Before that time has passed the SEP is still
    // away, and Rediscover() would find nothing for that reason alone.
    Platform::AdvanceVirtualTime(60000);
    // The SEP is back and answers an all-zero record: the WWID the capture
    // could not read is unknown and matches no reply, zeros included.
    seps->Records()->Remove(5);
    seps->Records()->Set(5, Bytes(2560, 0));
    EXPECT_FALSE(worker.Rediscover());
    // A candidate whose identify fails ends the walk unmatched as well.
    sim->ScriptCommandStatus(4, 1, 0x15);
    EXPECT_FALSE(worker.Rediscover());
}

// For this product the firmware revision decides which way the last WWID byte moves. From 1.40,
// 0x30 must come back as 0x38, and from 1.50 as 0x28; the opposite direction is no match, and
// revision "0" matches neither. In the last row 0xFC + 8 is 0x104, which no longer fits in a byte,
// and the SEP must still be recognised.
TEST_F(Workers, ShiftedWwidProductComesBackEightAwayByRevision) {
    struct Case {
        const char* revision;
        uint8_t last;
        int delta;
        bool found;
    } cases[] = {
        {"1.40", 0x30, +8, true},  {"1.50", 0x30, -8, true}, {"1.40", 0x30, -8, false},
        {"1.50", 0x30, +8, false}, {"0", 0x30, +8, false},   {"1.42", 0xFC, +8, true},
    };
    const std::string key = ShiftedWwidProduct();
    uint16_t number = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision) + " " + std::to_string(c.delta));
        // SEPs of earlier rows stay on the controller, so each row takes a new number and a WWID
        // byte of its own, 0x15 for SEP 5, 0x16 for SEP 6 and so on. Otherwise a SEP left from an
        // earlier row could be taken for the one that was flashed.
        uint8_t unique = static_cast<uint8_t>(0x10 + number);
        AddWithWwid(number, key, c.revision, {{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, unique, c.last}});
        // It also comes back at another port and box, so only the WWID can
        // recognise it.
        Platform::Sim::SepReturnChange change;
        change.wwidLastByteDelta = c.delta;
        change.port = "9Z";
        change.box = 7;
        seps->ScriptRestart(number, 30000, change);
        Discover();
        Bytes image = Image("2.00", 3000);
        ModeEFSEPFlashThreadable worker(SepDevice(number), key, image.data(),
                                        static_cast<uint32_t>(image.size()), kViaController);
        worker.Flash();
        worker.Reset();
        // Rediscover() also returns false after a failed flash, so without this check the rows
        // that expect no match could pass for the wrong reason.
        ASSERT_TRUE(worker.Result().IsSuccess());
        Platform::AdvanceVirtualTime(30000);
        EXPECT_EQ(c.found, worker.Rediscover());
        ++number;
    }
}

// Both SEPs report port 1I and box 1, and the restart moves the last WWID byte of SEP 6 from 0x06
// to 0x26, so neither place nor WWID can identify it. What separates them is the active path: 1
// for SEP 6, 0 for the decoy.
TEST_F(Workers, MultipathSepIsRecognisedByItsActivePathOnly) {
    controller->SetAttribute(
        Attribute(ATTR_NAME_MULTI_PATH_SUPPORTED, ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE));
    const char* product = "SEP-PRODUCT-06  ";
    // The decoy shares port and box but its active path is another.
    AddWithWwid(5, product, "1.00", {{1, 2, 3, 4, 5, 6, 7, 5}});
    AddWithWwid(6, product, "1.00", {{1, 2, 3, 4, 5, 6, 7, 6}});
    for (uint16_t number : {5, 6}) {
        Platform::Sim::ControllerSepPlacement& placement = seps->Placement(number);
        placement.pathMap = 0x03;
        placement.activePath = number == 6 ? 1 : 0;
        placement.pathPorts = "1I2I";
        placement.pathBoxes = {{1, 4, 0, 0, 0, 0, 0, 0}};
    }
    Platform::Sim::SepReturnChange change;
    change.wwidLastByteDelta = 0x20;
    // In the first pass SEP 6 returns after 30 s and must be found. In the second it stays away,
    // and the decoy must not be taken for it. The casts give both values one type, which the
    // braced list needs.
    for (int64_t away : {int64_t(30000), int64_t(Platform::Sim::kForever)}) {
        SCOPED_TRACE(away);
        seps->ScriptRestart(6, away, change);
        Discover();
        Bytes image = Image(away > 0 ? "2.00" : "3.00", 3000);
        ModeEFSEPFlashThreadable worker(SepDevice(6), product, image.data(),
                                        static_cast<uint32_t>(image.size()), kViaController);
        EXPECT_EQ("1I:1", worker.LocationText());
        worker.Flash();
        worker.Reset();
        Platform::AdvanceVirtualTime(30000);
        // A positive time means that the SEP comes back, so kForever must not be a positive value
        // for this to expect false.
        EXPECT_EQ(away > 0, worker.Rediscover());
    }
}

// Behind an adapter the location text is the SEP's port and box as
// discovery set them: a CSMI adapter's phy and box index, a plain adapter's
// path and the SEP's address there (as its device line names it).
TEST_F(Workers, BehindAnAdapterTheLocationTextIsTheSepsPlace) {
    struct Case {
        SepRoute route;
        const char* port;
        const char* box;
        const char* location;
    } cases[] = {
        {SepRoute::CsmiAdapter, "2", "0", "2:0"},
        {SepRoute::CsmiAdapter, "12", "3", "12:3"},
        {SepRoute::PlainAdapter, "\\\\.\\Scsi0:", "SCSI:0:5:0", "\\\\.\\Scsi0:, SCSI:0:5:0"},
    };
    Bytes image = Image("2.00", 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(Node(), 1, ""));
        sep->SetAttribute(Attribute(ATTR_NAME_PORT, c.port));
        sep->SetAttribute(Attribute(ATTR_NAME_BOX, c.box));
        ModeEFSEPFlashThreadable worker(sep, "SEP-PRODUCT-20  ", image.data(),
                                        static_cast<uint32_t>(image.size()), c.route);
        // The worker is only constructed, never run, and the SEP hangs in no device tree, so the
        // text comes from the two attributes alone. The CSMI route joins them with a colon, the
        // plain adapter route with a comma and a blank.
        EXPECT_EQ(c.location, worker.LocationText());
    }
}

// The first row shows a product ID that is translated to a different key. The others show that a
// key must match in full: without the two trailing blanks, or in lower case, the SEP gets the
// generic key.
TEST_F(Workers, ProductKeysComeFromTheEnclosureModelNames) {
    struct Case {
        const char* productId;
        std::string key;
    } cases[] = {
        {"S12-LFF-R       ", "SHELF S12       "},
        {"SEP-PRODUCT-06  ", "SEP-PRODUCT-06  "},
        {"SEP-PRODUCT-06", GENERIC_SEP_PRODUCT_KEY},
        {"sep-product-06  ", GENERIC_SEP_PRODUCT_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        Common::shared_ptr<Core::Device> sep(new Schema::SEP(Node(), 0, ""));
        sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, c.productId));
        EXPECT_EQ(c.key, FlashProductKeyFor(sep));
    }
}

} // namespace
