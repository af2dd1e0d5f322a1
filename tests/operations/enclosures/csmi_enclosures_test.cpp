// Storage enclosures behind a simulated CSMI host bus adapter: expanders on
// its phys, cascaded, with enclosure processors and drives below them.
#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"
#include "operations/enclosures/discover_sep.h"
#include "operations/enclosures/discover_storage_enclosure.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/sense.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/command_failures.h"
#include "sysmod/node_address.h"
#include "tests/operations/enclosures/enclosure_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;
using Platform::Sim::SasAddress;
using Platform::Sim::SasExpander;

// Used for both the simulated adapter and the node address, which have to name the same path.
const char* const kPath = "\\\\.\\Scsi4:";

// Addresses differ only in their last two bytes. The tests use tag 0xEE for expanders, 0x5E for
// processors and 0xD0 or 0xD1 for drives, so a tag tells what a device is.
SasAddress Address(uint8_t tag, uint8_t index) {
    return SasAddress{0x50, 0x0A, 0x0B, 0x40, 0x00, 0x00, tag, index};
}

// Gives 16 upper-case digits without separators, the form in which identities and WWIDs are
// compared: tag 0x5E with index 1 ends in "5E01".
std::string Hex(const SasAddress& address) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : address) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The unit serial number page: 4-byte header, the page length at byte 3.
Bytes SerialPage(const std::string& serial, int length = -1) {
    Bytes page(4 + serial.size(), 0);
    page[1] = 0x80;
    page[3] = static_cast<uint8_t>(length < 0 ? serial.size() : static_cast<size_t>(length));
    std::copy(serial.begin(), serial.end(), page.begin() + 4);
    return page;
}

// The members are public because the builders in the topology table are plain functions that reach
// them through a fixture reference.
class CsmiEnclosures : public ::testing::Test {
public:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        hba = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, kPath);
        hba->info.instanceId = "PCI\\VEN_E7A3&DEV_0087\\4&2";
        Platform::Sim::InstallMachine(machine);
        // Replies cached from an earlier machine would otherwise answer for this one.
        Interface::SysMod::CacheResetForTesting();
        Interface::SysMod::NodeAddressFields fields;
        // These values repeat those of the simulated adapter, so commands sent by way of the
        // schema device reach it.
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = hba->info.instanceId;
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = kPath;
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "3";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "CSMI_HBA";
        root = (new Schema::ModRoot())->GetSharedThis();
        adapter = Common::shared_ptr<Core::Device>(
            new Schema::HostBusAdapter(Interface::SysMod::JoinNodeAddress(fields)));
        Core::DevicePublisher::Publish(*root, adapter);
    }
    // Also called by tests between table rows, and once more by the framework at the end, so it
    // must leave a state that SetUp can start from.
    void TearDown() override {
        // Expanders cabled in a loop hold each other: cut the loop.
        for (const auto& expander : looped) {
            // The expanders own each other through shared pointers; without this reset a loop
            // would keep them alive after the test.
            for (uint8_t phy = 0; phy < expander->PhyCount(); ++phy) {
                expander->Phy(phy).expander.reset();
            }
        }
        looped.clear();
        // The devices are released while the machine is still installed.
        adapter = Common::shared_ptr<Core::Device>();
        root = Common::shared_ptr<Core::Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    // Each expander has 16 phys; the index keeps the addresses of several expanders apart.
    std::shared_ptr<SasExpander> Expander(uint8_t index) {
        return std::make_shared<SasExpander>(Address(0xEE, index), 16);
    }

    // A SEP answering INQUIRY and the unit serial number page.
    std::shared_ptr<Platform::Sim::Sep> Sep(const std::string& serial, const std::string& revision = "0.9 ") {
        Platform::Sim::ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = "SEP-PRODUCT-01  ";
        identity.revision = revision;
        auto sep = std::make_shared<Platform::Sim::Sep>(identity);
        Platform::Sim::ScsiReply page;
        page.data = SerialPage(serial);
        // Registers the page for INQUIRY (0x12) with page code 0x80. A test may set this reply
        // again to replace the serial number page.
        sep->SetReply(0x12, 0x80, page);
        return sep;
    }

    // Attaches drives to consecutive phys, numbering their addresses from 0. A second call on the
    // same expander needs another tag, or addresses would repeat, and all phys must lie within the
    // 16.
    void Drives(SasExpander& expander, uint8_t firstPhy, uint8_t count, uint8_t tag) {
        for (uint8_t i = 0; i < count; ++i) {
            expander.AttachDevice(static_cast<uint8_t>(firstPhy + i), Address(tag, i),
                                  std::make_shared<Platform::Sim::ScsiDevice>());
        }
    }

    Core::OperationReturn Visit() {
        // Cached replies would hide changes that a test made to the cabling since the last visit.
        // Enclosures already published below the adapter are not affected.
        Interface::SysMod::CacheResetForTesting();
        Operations::DiscoverStorageEnclosure operation;
        return operation.visit(dynamic_cast<Schema::HostBusAdapter&>(*adapter));
    }

    std::vector<Common::shared_ptr<Core::Device>> Enclosures() const {
        return EnclosureTests::ChildrenOfType(*adapter, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
    }

    // Throws std::bad_cast when the device is not an enclosure.
    static Schema::StorageEnclosure& As(const Common::shared_ptr<Core::Device>& device) {
        return dynamic_cast<Schema::StorageEnclosure&>(*device);
    }

    // "identity:box" of every enclosure, in child order.
    std::string Summary() const {
        std::string text;
        for (const auto& enclosure : Enclosures()) {
            text += (text.empty() ? "" : " ") + As(enclosure).GetIdentityText() + ":" +
                    enclosure->GetAttributeText(ATTR_NAME_BOX);
        }
        return text;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> hba;
    Common::shared_ptr<Core::Device> root, adapter;
    // A test that cables expanders in a loop must list them here so that TearDown can cut it.
    std::vector<std::shared_ptr<SasExpander>> looped;
};

TEST_F(CsmiEnclosures, ExpanderWithASepAndTwelveDrives) {
    auto expander = Expander(1);
    auto sep = Sep("  SHELF-0042  ", "1.5 ");
    expander->AttachDevice(0, Address(0x5E, 1), sep);
    Drives(*expander, 1, 12, 0xD0);
    // The adapter phy chosen here comes back as the port "2" of the SEP below; box 1 stands for
    // the first expander level.
    hba->AttachExpander(2, expander);

    TestSupport::TraceLogCapture capture;
    EXPECT_TRUE(Visit().IsSuccess());
    const std::string address = Hex(Address(0x5E, 1));
    ASSERT_EQ(address + ":1", Summary());
    auto enclosure = Enclosures()[0];
    // Twelve drives: the processor on phy 0 is not among the device addresses.
    EXPECT_EQ(12u, As(enclosure).GetDeviceAddresses().Size());
    EXPECT_TRUE(As(enclosure).GetSelectorPairs().Size() == 0);
    // Serial number and revision lose their surrounding blanks, while the product id below keeps
    // its trailing ones.
    EXPECT_EQ("SHELF-0042", enclosure->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("1.5", enclosure->GetAttributeText(ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("SEP-PRODUCT-01  ", enclosure->GetAttributeText(ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("Storage Enclosure", enclosure->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ(adapter->ToString() + ",SE:" + address, enclosure->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    std::vector<std::string> found;
    // Other messages may be logged at this level, so the texts are filtered by prefix; exactly one
    // enclosure line must remain.
    for (const std::string& text : capture.Texts(8)) {
        if (text.rfind("CSMI Enclosure Found", 0) == 0) {
            found.push_back(text);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"CSMI Enclosure Found. Index: 1, SN: SHELF-0042"}, found);

    // The kept SEP: not published yet, then published by SEP discovery with
    // no controller command and no marketing name.
    Common::shared_ptr<Core::Device> kept = As(enclosure).GetSEP();
    // An ASSERT, because the lines after it dereference the pointer.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->HasParent());
    const std::map<std::string, std::string> attributes = {
        {ATTR_NAME_BOX, "1"},
        {ATTR_NAME_PORT, "2"},
        {ATTR_NAME_WWID, address},
        {ATTR_NAME_FIRMWARE_REVISION, "1.5"},
        {ATTR_NAME_PRODUCT_ID, "SEP-PRODUCT-01  "},
    };
    for (const auto& attribute : attributes) {
        EXPECT_EQ(attribute.second, kept->GetAttributeText(attribute.first)) << attribute.first;
    }
    Operations::DiscoverSEP seps;
    // Clears the commands of the enclosure visit, so that the log shows just what SEP discovery
    // sends.
    machine->ClearRequestLog();
    EXPECT_TRUE(seps.visit(As(enclosure)).IsSuccess());
    EXPECT_TRUE(machine->RequestLog().empty());  // a model without versions: nothing sent
    // Compares pointers: SEP discovery must publish the kept object itself and not a second one.
    ASSERT_EQ(kept.get(), enclosure->ChildrenBegin()->get());
    EXPECT_EQ(adapter->ToString() + ",S:" + address, kept->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    EXPECT_FALSE(kept->HasAttribute(ATTR_NAME_MARKETING_NAME));

    // Standard INQUIRY of 96 bytes, sent to the SEP twice (the topology walk,
    // then the enclosure search past the command cache), and the serial page.
    int inquiries = 0;
    for (const auto& command : sep->Received()) {
        // Bit 0 of the second byte asks for a vital page, so a clear bit means standard INQUIRY;
        // the serial page request is not counted.
        if (command.cdb[0] == 0x12 && (command.cdb[1] & 0x01) == 0) {
            ++inquiries;
        }
    }
    EXPECT_EQ(2, inquiries);
    bool asked96 = false;
    for (const auto& command : sep->Received()) {
        // Byte 4 of the command is the allocation length.
        asked96 = asked96 || (command.cdb[0] == 0x12 && command.cdb[1] == 0 && command.cdb[4] == 96);
    }
    EXPECT_TRUE(asked96);

    // A second visit keeps the child and the drive list it was first given.
    Core::Device* first = enclosure.get();
    // A thirteenth drive on a free phy. The enclosure keeps its twelve addresses, so a later visit
    // does not refresh the list of an existing child.
    Drives(*expander, 13, 1, 0xD1);
    EXPECT_TRUE(Visit().IsSuccess());
    ASSERT_EQ(address + ":1", Summary());
    EXPECT_EQ(first, Enclosures()[0].get());
    EXPECT_EQ(12u, As(Enclosures()[0]).GetDeviceAddresses().Size());
}

// Each row cables the machine in its own way and names the enclosures expected after one visit. An
// expander yields one enclosure at most, and its box number is its level in the cascade.
TEST_F(CsmiEnclosures, Topologies) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this pointer, so a builder gets everything through
        // the fixture reference.
        void (*build)(CsmiEnclosures&);
        std::string summary;  // identities by the SEP's tag and index: "5E01:1"
    };
    const Case cases[] = {
        // A processor straight on a phy: an enclosure of its own at box 0.
        {"no expander, a drive and a processor on the ports",
         [](CsmiEnclosures& t) {
             // The plain drive gives no enclosure; the processor alone appears in the summary.
             t.hba->AddSasTarget(0, Address(0xD0, 0), std::make_shared<Platform::Sim::ScsiDevice>());
             t.hba->AddSasTarget(1, Address(0x5E, 9), t.Sep("DIRECT"));
         },
         "5E09:0"},
        {"a processor on a phy beside a cascade",
         [](CsmiEnclosures& t) {
             // The processor sits on phy 3 and the cascade on phy 0, yet the direct enclosure
             // comes first in the expected order.
             auto top = t.Expander(1);
             top->AttachDevice(0, Address(0x5E, 1), t.Sep("TOP"));
             t.hba->AttachExpander(0, top);
             t.hba->AddSasTarget(3, Address(0x5E, 9), t.Sep("DIRECT"));
         },
         "5E09:0 5E01:1"},
        {"a cascade: levels 1 and 2",
         [](CsmiEnclosures& t) {
             auto top = t.Expander(1);
             auto below = t.Expander(2);
             top->AttachDevice(0, Address(0x5E, 1), t.Sep("TOP"));
             below->AttachDevice(0, Address(0x5E, 2), t.Sep("BELOW"));
             top->AttachExpander(5, below);
             t.hba->AttachExpander(0, top);
         },
         "5E01:1 5E02:2"},
        {"no SEP at level 1, one at level 2",
         [](CsmiEnclosures& t) {
             // The upper expander yields no enclosure but still counts as a level, so the lower
             // one keeps box 2.
             auto top = t.Expander(1);
             auto below = t.Expander(2);
             t.Drives(*top, 0, 2, 0xD0);
             below->AttachDevice(0, Address(0x5E, 2), t.Sep("BELOW"));
             top->AttachExpander(5, below);
             t.hba->AttachExpander(0, top);
         },
         "5E02:2"},
        {"two SEPs: the later one",
         [](CsmiEnclosures& t) {
             // Both processors answer, and the one on the higher phy gives the enclosure its
             // identity.
             auto top = t.Expander(1);
             top->AttachDevice(0, Address(0x5E, 1), t.Sep("FIRST"));
             top->AttachDevice(1, Address(0x5E, 2), t.Sep("SECOND"));
             t.hba->AttachExpander(0, top);
         },
         "5E02:1"},
        {"the later SEP fails its INQUIRY",
         [](CsmiEnclosures& t) {
             // The script lets one INQUIRY pass and fails the next, so the processor is found by
             // the walk and then lost in the search. The first processor's identity remains.
             auto top = t.Expander(1);
             auto failing = t.Sep("SECOND");
             // The topology walk's INQUIRY passes, the search's fails.
             failing->ScriptCheckConditionAfter(1, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x04, 0x44, 0},
                                                1, 0x12);
             top->AttachDevice(0, Address(0x5E, 1), t.Sep("FIRST"));
             top->AttachDevice(1, Address(0x5E, 2), failing);
             t.hba->AttachExpander(0, top);
         },
         "5E01:1"},
        {"the earlier SEP fails its INQUIRY",
         [](CsmiEnclosures& t) {
             // The same fault on the first processor: the failure must not end the search before
             // the second one is asked.
             auto top = t.Expander(1);
             auto failing = t.Sep("FIRST");
             failing->ScriptCheckConditionAfter(1, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x04, 0x44, 0},
                                                1, 0x12);
             top->AttachDevice(0, Address(0x5E, 1), failing);
             top->AttachDevice(1, Address(0x5E, 2), t.Sep("SECOND"));
             t.hba->AttachExpander(0, top);
         },
         "5E02:1"},
        {"a loop in the cabling",
         [](CsmiEnclosures& t) {
             // The walk must stop when it gets back to the first expander. The second one is then
             // reached once, at level 2, and gives a single enclosure.
             auto a = t.Expander(1);
             auto b = t.Expander(2);
             a->AttachExpander(6, b);
             b->AttachExpander(7, a);
             t.looped = {a, b};
             b->AttachDevice(0, Address(0x5E, 2), t.Sep("LOOPED"));
             t.hba->AttachExpander(3, a);
         },
         "5E02:2"},
        {"two ports, one expander each",
         [](CsmiEnclosures& t) {
             // Levels are counted for each port, so both enclosures have box 1 and differ only in
             // identity.
             auto a = t.Expander(1);
             auto b = t.Expander(2);
             a->AttachDevice(0, Address(0x5E, 1), t.Sep("A"));
             b->AttachDevice(0, Address(0x5E, 2), t.Sep("B"));
             t.hba->AttachExpander(0, a);
             t.hba->AttachExpander(1, b);
         },
         "5E01:1 5E02:1"},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp once; tearing down first gives every row, the first
        // included, a fresh machine and adapter.
        TearDown();
        SetUp();
        c.build(*this);
        EXPECT_TRUE(Visit().IsSuccess()) << c.name;
        std::string expected = c.summary;
        // Expands the short form to the full address: "5E01:1" becomes "500A0B4000005E01:1". The
        // full address itself ends in the short form, so the search must go on behind the
        // replacement or it would match the same place forever.
        for (std::string::size_type at = 0; (at = expected.find("5E0", at)) != std::string::npos;) {
            // The fourth character is the index, so a row can use indexes 0 to 9.
            const std::string hex = Hex(Address(0x5E, static_cast<uint8_t>(expected[at + 3] - '0')));
            expected.replace(at, 4, hex);
            at += hex.size();
        }
        EXPECT_EQ(expected, Summary()) << c.name;
    }
}

// The drives of an expander with a processor are its enclosure's, published
// below it; the drive discovery on the adapter publishes only those of
// expanders without one. Each pass walks the topology twice (the enclosure
// discovery, then the drive discovery): a walk that could not read the
// processor's phy (or the processor) does not know that the expander has
// none, so the drive discovery leaves its drives to the enclosure instead of
// publishing them a second time below the adapter; nor does a processor
// that left between the two walks.
TEST_F(CsmiEnclosures, TheDrivesOfAnExpanderArePublishedOnceWhateverAWalkCouldRead) {
    // One fault for each walk. Discover makes phy 0 refuse, Inquiry and Away act on the processor,
    // and DiskRefuses acts on the first drive.
    enum Fault { None, Discover, Inquiry, Away, DiskRefuses };
    struct Case {
        const char* name;
        bool processor;
        Fault enclosureWalk; // at the processor's phy (phy 0)
        Fault driveWalk;
        // Expected drives at each place. Every row has four drives, so a sum below 4 means that
        // some were held back.
        size_t belowAdapter;
        size_t belowEnclosure;
    } cases[] = {
        {"every phy read", true, None, None, 0, 4},
        {"the drive walk's DISCOVER of the processor failed", true, None, Discover, 0, 4},
        {"the drive walk's INQUIRY of the processor failed", true, None, Inquiry, 0, 4},
        {"the processor left between the walks", true, None, Away, 0, 4},
        // No enclosure this pass: the drives are not known to be the
        // adapter's (the discovery is marked incomplete).
        {"the enclosure walk's DISCOVER of the processor failed", true, Discover, None, 0, 0},
        {"no processor, every phy read", false, None, None, 4, 0},
        {"no processor, the drive walk's DISCOVER of phy 0 failed", false, None, Discover, 0, 0},
        // ILLEGAL REQUEST to the INQUIRY: the disk is not read all the same.
        {"no processor, a disk refuses the drive walk's INQUIRY", false, None, DiskRefuses, 0, 0},
    };
    Platform::Sim::ScsiReply capacity;
    // The READ CAPACITY reply: last block 0x0FFF and block length 0x200, so 4096 blocks of 512
    // bytes.
    capacity.data = Bytes{0, 0, 0x0F, 0xFF, 0, 0, 0x02, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto expander = Expander(1);
        auto sep = Sep("SHELF");
        if (c.processor) {
            expander->AttachDevice(0, Address(0x5E, 1), sep);
        }
        std::shared_ptr<Platform::Sim::ScsiDevice> firstDisk;
        // The drives take phys 1 to 4 in every row. Phy 0 stays free when there is no processor,
        // so a fault there concerns a phy without a drive.
        for (uint8_t i = 0; i < 4; ++i) {
            auto disk = std::make_shared<Platform::Sim::ScsiDevice>();
            disk->SetReply(0x25, Platform::Sim::kNoPage, capacity);
            expander->AttachDevice(static_cast<uint8_t>(1 + i), Address(0xD0, i), disk);
            firstDisk = firstDisk ? firstDisk : disk;
        }
        hba->AttachExpander(0, expander);
        adapter->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_ADAPTER_TYPE, Core::AttributeValue(ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA)));
        auto inject = [&](Fault fault) {
            // Assigned on every call, so inject(None) lifts the refusal again. The other faults
            // are not undone by it.
            expander->Phy(0).refuseDiscover = fault == Discover;
            if (fault == Away) {
                sep->LeaveFor(1000);
            }
            if (fault == Inquiry) {
                // Sense key 4, a hardware error, for a single INQUIRY; later ones are answered
                // again.
                sep->ScriptCheckCondition(
                    Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x04, 0x44, 0x00}, 1, 0x12);
            }
            if (fault == DiskRefuses) {
                // Sense key 5 with code 0x24, an illegal request, once, on the first drive only.
                firstDisk->ScriptCheckCondition(
                    Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 0x05, 0x24, 0x00}, 1, 0x12);
            }
        };
        // Started before the first walk, so that failures from either pass are collected.
        Interface::SysMod::BeginCommandFailureWatch();
        inject(c.enclosureWalk);
        EXPECT_TRUE(Visit().IsSuccess());
        inject(None);
        inject(c.driveWalk);
        Operations::DiscoverNonTesselArrayPhysicalDrive drives;
        // Without the reset the second walk could be served from the first one's replies, and its
        // fault would not be met.
        Interface::SysMod::CacheResetForTesting();
        EXPECT_TRUE(drives.visit(dynamic_cast<Schema::HostBusAdapter&>(*adapter)).IsSuccess());
        inject(None);
        size_t belowEnclosure = 0;
        // The enclosures publish their own drives after the adapter's turn, so a drive claimed by
        // both would be counted twice.
        for (const auto& enclosure : Enclosures()) {
            EXPECT_TRUE(drives.visit(As(enclosure)).IsSuccess());
            belowEnclosure += EnclosureTests::ChildrenOfType(
                                  *enclosure, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE)
                                  .size();
        }
        EXPECT_EQ(c.belowAdapter,
                  EnclosureTests::ChildrenOfType(*adapter, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE)
                      .size());
        EXPECT_EQ(c.belowEnclosure, belowEnclosure);
        Interface::SysMod::EndCommandFailureWatch();
        // Drives left out of the tree are never left out silently: the
        // adapter's discovery is marked.
        if (c.belowAdapter + c.belowEnclosure < 4) {
            // Read after the watch has ended, so the collected failures must outlast it.
            EXPECT_FALSE(Interface::SysMod::CommandFailures().empty());
        }
    }
}

TEST_F(CsmiEnclosures, SerialPageLengthStaysWithinThePage) {
    struct Case {
        const char* name;
        std::string text;
        int length;
        std::string serial;
    };
    // With the 4-byte header this makes a page of 255 bytes; a claimed length of 255 would reach
    // four bytes beyond it.
    const std::string full(251, 'S');
    const Case cases[] = {
        {"length 255 claims past the page", full, 255, full},
        {"length shorter than the text", "ABCDEFGH", 4, "ABCD"},
        {"length past a short reply", "SHORT", 200, "SHORT"},
        {"blanks trimmed", "  X  ", 5, "X"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        auto expander = Expander(1);
        auto sep = Sep("");
        Platform::Sim::ScsiReply page;
        page.data = SerialPage(c.text, c.length);
        // Replaces the page that Sep registered for the same command and page code.
        sep->SetReply(0x12, 0x80, page);
        expander->AttachDevice(0, Address(0x5E, 1), sep);
        hba->AttachExpander(0, expander);
        EXPECT_TRUE(Visit().IsSuccess()) << c.name;
        ASSERT_EQ(1u, Enclosures().size()) << c.name;
        EXPECT_EQ(c.serial, Enclosures()[0]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER)) << c.name;
    }

    // A failing serial page: the enclosure has an empty serial number.
    TearDown();
    SetUp();
    auto expander = Expander(1);
    auto sep = Sep("UNUSED");
    Platform::Sim::ScsiReply refused = Platform::Sim::CheckCondition(0x05, 0x24, 0x00);
    sep->SetReply(0x12, 0x80, refused);
    expander->AttachDevice(0, Address(0x5E, 1), sep);
    hba->AttachExpander(0, expander);
    EXPECT_TRUE(Visit().IsSuccess());
    ASSERT_EQ(1u, Enclosures().size());
    // The attribute is checked on its own: it must be present even though its text is empty, and
    // the enclosure is published all the same.
    EXPECT_TRUE(Enclosures()[0]->HasAttribute(ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("", Enclosures()[0]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
}

} // namespace
