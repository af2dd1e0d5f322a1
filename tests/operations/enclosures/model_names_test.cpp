// Model keys and marketing names of enclosures and enclosure processors, and
// the component versions read from a simulated enclosure processor.
#include "operations/enclosures/discover_sep.h"
#include "operations/enclosures/discover_storage_enclosure.h"
#include "operations/enclosures/models/enclosure_model_names.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "platform/devices/handle.h"
#include "platform/threads/thread.h"
#include "platform/threads/virtual_scheduler.h"
#include <algorithm>
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "tests/schema/schema_test_support.h"
#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

using Common::shared_ptr;
using Core::Device;
using namespace Operations;
namespace Models = Operations::EnclosureModels;

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

shared_ptr<Device> Enclosure(const char* productId) {
    shared_ptr<Device> enclosure(new Schema::StorageEnclosure(1, "SN1", "ENC"));
    if (productId != nullptr) {
        enclosure->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, productId));
    }
    return enclosure;
}

// An enclosure under a controller (with a controller name) of the family given,
// under a root (the caller keeps the root).
shared_ptr<Device> UnderController(const char* productId, const char* family,
                                   shared_ptr<Device>& rootOut, shared_ptr<Device>& controllerOut) {
    controllerOut = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "K"));
    controllerOut->SetAttribute(Attribute(ATTR_NAME_CONTROLLER_NAME, "Controller"));
    controllerOut->SetAttribute(Attribute(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family));
    shared_ptr<Device> enclosure = Enclosure(productId);
    rootOut = SchemaTests::NewRoot();
    Core::DevicePublisher::Publish(*rootOut, controllerOut);
    Core::DevicePublisher::Publish(*controllerOut, enclosure);
    return enclosure;
}

TEST(EnclosureModelNames, ModelKeysAndFolding) {
    struct Case {
        const char* productId;  // null: no attribute
        const char* family;     // null: no controller above
        std::string key;
    };
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"UNKNOWN BOX     ", nullptr, "UNKNOWN BOX     "},
        {"S12-LFF-R       ", nullptr, Models::kShelfSmallKey},
        {"H600-B          ", nullptr, Models::kShelfHighKey},
        {"S12-LFF-R", nullptr, "S12-LFF-R"},  // blanks count: no rule
        {"IOM-I-200       ", nullptr, Models::kInternalModuleKey},
        {"IE MODULE 7     ", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, Models::kInternalModuleKey},
        {"EE MODULE 7     ", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, Models::kExternalModuleKey},
        {"IE MODULE 7     ", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OTHER", "IE MODULE 7     "},
        {"EE MODULE 7     ", nullptr, "EE MODULE 7     "},  // walk ends at the root
        {"IEMODULE        ", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, "IEMODULE        "},
    };
    for (const Case& c : cases) {
        shared_ptr<Device> root;
        shared_ptr<Device> controller;
        shared_ptr<Device> device = c.family != nullptr
                                        ? UnderController(c.productId, c.family, root, controller)
                                        : Enclosure(c.productId);
        EXPECT_EQ(c.key, EnclosureModelNameFor(device)) << (c.productId ? c.productId : "(none)");
    }
}

TEST(EnclosureModelNames, FamilyFoldingUsesTheNearestNamedAncestor) {
    // A SEP below an enclosure below the controller: the walk passes the
    // enclosure (no controller name) and stops at the controller.
    shared_ptr<Device> root;
    shared_ptr<Device> controller;
    shared_ptr<Device> enclosure = UnderController(
        "S12-LFF         ", ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, root, controller);
    shared_ptr<Device> sep(new Schema::SEP(SenderTests::Node(CommandTests::PORT_PATH, "5", "SCSI:0:5:0"), 0, ""));
    sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, "EE SHELF        "));
    Core::DevicePublisher::Publish(*enclosure, sep);
    EXPECT_EQ(Models::kExternalModuleKey, EnclosureModelNameFor(sep));
    // A nearer device with a controller name of another family decides.
    enclosure->SetAttribute(Attribute(ATTR_NAME_CONTROLLER_NAME, "Inner"));
    EXPECT_EQ("EE SHELF        ", EnclosureModelNameFor(sep));
}

// An enclosure whose walk to its controller finds no memory.
class NoMemoryAbove : public Schema::StorageEnclosure {
public:
    NoMemoryAbove() : Schema::StorageEnclosure(1, "SN1", "ENC") {}
    Common::shared_ptr<Device> GetParent() override { throw std::bad_alloc(); }
};

struct KeyAsked {
    shared_ptr<Device> device;
    std::string key;
};

unsigned AskKey(void* argument) {
    auto* asked = static_cast<KeyAsked*>(argument);
    asked->key = EnclosureModelNameFor(asked->device);
    return 0;
}

// A read that throws inside the key lookup's lock lets the lock go: another
// thread's lookup then completes (it would wait for ever on a lock left held).
TEST(EnclosureModelNames, AReadThatFindsNoMemoryLeavesTheLockFree) {
    shared_ptr<Device> failing(new NoMemoryAbove());
    failing->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, "IE MODULE 7     "));
    EXPECT_THROW(EnclosureModelNameFor(failing), std::bad_alloc);

    KeyAsked asked{Enclosure("S12-LFF-R       "), std::string()};
    Platform::HANDLE thread = Platform::BeginThread(AskKey, &asked, nullptr);
    ASSERT_NE(nullptr, thread);
    // An hour on the virtual clock: a lookup blocked on the lock lets it run.
    ASSERT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(thread, 3600 * 1000));
    Platform::CloseHandle(thread);
    EXPECT_EQ(Models::kShelfSmallKey, asked.key);
}

// An enclosure whose walk to its controller (a product id of "IE ") is a
// hook: the first lookup's read is held there on a latch of the schedule
// until the test lets it go; the second's read only counts its turn.
struct ReadOrder {
    std::atomic<int> step{0};
    std::atomic<bool> firstInside{false};
    std::atomic<bool> released{false};
    std::atomic<int> firstLeft{-1};
    std::atomic<int> secondRead{-1};
};

class HookedRead : public Schema::StorageEnclosure {
public:
    HookedRead(ReadOrder& order, bool held)
        : Schema::StorageEnclosure(1, "SN1", "ENC"), order_(order), held_(held) {
        SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, "IE MODULE 7     "));
    }
    Common::shared_ptr<Device> GetParent() override {
        if (held_) {
            order_.firstInside = true;
            Platform::VirtualScheduler::Notify();
            ReadOrder* order = &order_;
            Platform::VirtualScheduler::WaitEndless([order] { return order->released.load(); });
            order_.firstLeft = order_.step++;
        } else {
            order_.secondRead = order_.step++;
        }
        return Schema::StorageEnclosure::GetParent();
    }

private:
    ReadOrder& order_;
    bool held_;
};

// The lookups of several flash workers share the model table: while one
// lookup is held inside its device read, a second thread's lookup waits on
// the lock, reading nothing of its device, until the first ends. On the
// virtual schedule the clock moves only while every thread waits, so the
// second lookup's minute passing unfinished is no matter of speed.
TEST(EnclosureModelNames, ASecondLookupWaitsUntilTheFirstEnds) {
    ReadOrder order;
    KeyAsked first{shared_ptr<Device>(new HookedRead(order, true)), std::string()};
    KeyAsked second{shared_ptr<Device>(new HookedRead(order, false)), std::string()};
    Platform::HANDLE firstThread = Platform::BeginThread(AskKey, &first, nullptr);
    ASSERT_NE(nullptr, firstThread);
    Platform::VirtualScheduler::WaitEndless([&order] { return order.firstInside.load(); });
    Platform::HANDLE secondThread = Platform::BeginThread(AskKey, &second, nullptr);
    ASSERT_NE(nullptr, secondThread);

    EXPECT_EQ(Platform::WAIT_TIMEOUT, Platform::WaitForSingleObject(secondThread, 60 * 1000));
    EXPECT_EQ(-1, order.secondRead.load());

    order.released = true;
    Platform::VirtualScheduler::Notify();
    ASSERT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(firstThread, Platform::INFINITE));
    ASSERT_EQ(Platform::WAIT_OBJECT_0, Platform::WaitForSingleObject(secondThread, Platform::INFINITE));
    Platform::CloseHandle(firstThread);
    Platform::CloseHandle(secondThread);
    EXPECT_EQ(0, order.firstLeft.load());
    EXPECT_EQ(1, order.secondRead.load());
    EXPECT_EQ("IE MODULE 7     ", first.key);
    EXPECT_EQ("IE MODULE 7     ", second.key);
}

TEST(EnclosureModelNames, EnclosureMarketingNames) {
    struct Case {
        const char* productId;
        std::string name;
    };
    const Case cases[] = {
        {nullptr, "Storage Enclosure"},
        {"UNKNOWN BOX     ", "Storage Enclosure"},
        {"BP-25SFF        ", "25-Bay SFF Backplane"},  // product id row
        {"BP-25SFF", "Storage Enclosure"},           // blanks count
        {"L25-SFF-X       ", "Storage Shelf L25"},     // through its model key
        {"H600-A          ", "Storage Shelf H600"},    // the 10-character key
        {"D70-A           ", "Storage Enclosure"},     // a key without a name
    };
    for (const Case& c : cases) {
        shared_ptr<Device> enclosure = Enclosure(c.productId);
        DiscoverStorageEnclosure::SetEnclosureModelName(enclosure);
        EXPECT_EQ(c.name, enclosure->GetAttributeText(ATTR_NAME_MARKETING_NAME))
            << (c.productId ? c.productId : "(none)");
    }
}

TEST(EnclosureModelNames, TableShapes) {
    EXPECT_EQ(20u, Models::EnclosureModelNameTable().size());
    EXPECT_EQ(13u, Models::SEPModelNameTable().size());
    std::vector<std::string> names;
    for (const auto& row : Models::SEPModelNameTable()) {
        EXPECT_EQ(16u, row.first.size()) << row.first;
        EXPECT_LE(row.second.size(), 40u) << row.second;
        names.push_back(row.second);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(12, std::unique(names.begin(), names.end()) - names.begin());
}

class SepVersions : public CommandTests::SimulatedPort {
protected:
    void SetUp() override {
        SimulatedPort::SetUp();
        simSep = CommandTests::MakeSep("2.10");
        node = Attach(5, simSep);
    }

    shared_ptr<Device> Sep(const char* productId) {
        shared_ptr<Device> sep(new Schema::SEP(node, 0, ""));
        if (productId != nullptr) {
            sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, productId));
        }
        return sep;
    }

    // Every version attribute the SEP carries, as name=value lines.
    static std::string Versions(const shared_ptr<Device>& sep) {
        std::string text;
        for (auto it = sep->AttributesBegin(); it != sep->AttributesEnd(); ++it) {
            const std::string& name = it->first;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "_VERSION") == 0) {
                text += name + "=" + it->second.ToString() + "\n";
            }
        }
        return text;
    }

    static Platform::Sim::SepElementType Type(std::vector<std::string> versions) {
        Platform::Sim::SepElementType type;
        type.typeCode = 0x02;
        type.elementCount = static_cast<uint8_t>(versions.empty() ? 1 : versions.size());
        type.elementVersions = std::move(versions);
        return type;
    }

    std::shared_ptr<Platform::Sim::Sep> simSep;
    std::string node;
};

TEST_F(SepVersions, VersionBufferFamily) {
    simSep->versionRecords = {{6, "1.50"}, {0, "3.00"}, {6, "----"}, {6, "1.52"}, {7, "9.99"}, {2, ""}};
    shared_ptr<Device> sep = Sep("D70-C           ");
    DiscoverSEP::ReadSESComponentVersions(sep);
    EXPECT_EQ("ATTR_NAME_POWER_SUPPLY_VERSION=(1) 1.50, (2) 1.52\n"
              "ATTR_NAME_SEP_VERSION=(1) 3.00\n",
              Versions(sep));
    const std::vector<CommandTests::LoggedRequest> requests = ScsiRequests();
    ASSERT_EQ(1u, requests.size());
    const Platform::Sim::Bytes& cdb = requests[0].cdb;
    EXPECT_EQ(0x3C, cdb.at(0));
    EXPECT_EQ(0x01, cdb.at(1));
    EXPECT_EQ(0xD0, cdb.at(2));
    EXPECT_EQ(164u, CommandTests::CdbBE24(cdb, 6));
}

TEST_F(SepVersions, FailuresAndOtherModelsLeaveNothing) {
    simSep->versionRecords = {{0, "3.00"}};
    simSep->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0}, 1, 0x3C);
    shared_ptr<Device> failing = Sep("S12-LFF         ");
    DiscoverSEP::ReadSESComponentVersions(failing);
    EXPECT_EQ("", Versions(failing));

    machine->ClearRequestLog();
    for (const char* productId : {static_cast<const char*>(nullptr), "UNKNOWN BOX     ", "IOM-E-100       "}) {
        shared_ptr<Device> other = Sep(productId);
        DiscoverSEP::ReadSESComponentVersions(other);
        EXPECT_EQ("", Versions(other));
    }
    EXPECT_TRUE(ScsiRequests().empty());
}

TEST_F(SepVersions, ElementDescriptorFamily) {
    // Positions 0..6: position 3 power supplies, 6 the port A link module.
    simSep->elementTypes = {Type({}), Type({}), Type({}), Type({"1.50", "1.52"}),
                            Type({}), Type({}), Type({"0.70"})};
    shared_ptr<Device> sep = Sep("H600-B          ");
    DiscoverSEP::ReadSESComponentVersions(sep);
    EXPECT_EQ("ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION=(1) 0.70\n"
              "ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION=(1) 0.70\n"
              "ATTR_NAME_POWER_SUPPLY_VERSION=(1) 1.50, (2) 1.52\n"
              "ATTR_NAME_SEP_VERSION=(1) 2.10\n",
              Versions(sep));

    // Page 07h refused: only the SEP version; page 01h refused: nothing.
    simSep->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0}, 1, 0x1C);
    shared_ptr<Device> none = Sep("H600-B          ");
    DiscoverSEP::ReadSESComponentVersions(none);
    EXPECT_EQ("", Versions(none));
    simSep->ScriptCheckConditionAfter(1, Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0}, 1, 0x1C);
    shared_ptr<Device> onlySep = Sep("H600-B          ");
    DiscoverSEP::ReadSESComponentVersions(onlySep);
    EXPECT_EQ("ATTR_NAME_SEP_VERSION=(1) 2.10\n", Versions(onlySep));
}

TEST_F(SepVersions, SepModelNames) {
    struct Case {
        const char* productId;
        std::string name;
    };
    const Case cases[] = {
        {"SEP H600 B      ", "Storage Shelf H600 Processor"},
        {"SEP H600        ", "Storage Shelf H600 Processor"},
        {"SEP H600 B     ", "SEP"},  // one trailing blank short
        {"sep h600        ", "SEP"},
        {nullptr, "SEP"},
    };
    for (const Case& c : cases) {
        shared_ptr<Device> sep = Sep(c.productId);
        DiscoverSEP::SetSEPModelName(sep);
        EXPECT_EQ(c.name, sep->GetAttributeText(ATTR_NAME_MARKETING_NAME));
    }
}

} // namespace
