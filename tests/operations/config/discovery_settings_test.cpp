// The allowed-controller setting and the bus-rescan flags, and the two root
// operations that write them.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/mod_root.h"
#include "operations/config/write_allowed_controller_discovery.h"
#include "operations/config/write_bus_rescan_type.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/identification/controller_identification.h"
#include "sysmod/identification/controller_table_data.h"
#include "tests/operations/config/config_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Core::DeviceOperation;
using Interface::SysMod::IsControllerDiscoveryAllowed;

// The tag that marks an entry as a real argument. A controller name sent under another tag is
// expected to be ignored, while the mask type is expected to count under either tag.
const DeviceOperation::EnAction kArg = DeviceOperation::ACTION_ARGUMENT;

// One call to AddArgument, kept as plain text until Perform wraps the value. A vector of entries
// keeps order and repeats, which a map by name could not, so a test can send the same controller
// name twice.
struct Entry {
    DeviceOperation::EnAction tag;
    std::string name;
    std::string value;
};

// The mask type, the allowed names and the two rescan flags belong to the process, not to the root
// or to an operation. A test that left them changed would alter the next one, so TearDown puts all
// four back. The first test relies on this when it expects every controller to be allowed.
class DiscoverySettings : public ::testing::Test {
protected:
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        // Only the first call registers the stream. Later calls return the same one with its old
        // lines still in it, so tests compare line counts instead of expecting an empty log.
        ConfigTests::LevelOneLog();
    }
    void TearDown() override {
        // Back to the start values.
        Interface::SysMod::SetAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        // The names are stored apart from the mask type and need their own reset. Under DISABLED a
        // stored name is refused, so a leftover "C" would still block that controller in a later
        // test.
        Interface::SysMod::AllowedControllerNames().Clear();
        Interface::SysMod::SetAllowBusScans(true);
        Interface::SysMod::SetAllowDiscoveryBusScans(true);
    }

    // Builds a new operation for each call, so no argument carries over. Whatever a later call
    // still sees of an earlier one comes from the process-wide settings.
    template <class Operation> Core::OperationReturn Perform(const std::vector<Entry>& entries) {
        Operation operation;
        for (const Entry& entry : entries) {
            operation.AddArgument(entry.tag, entry.name, Core::AttributeValue(entry.value));
        }
        // The cast holds because SetUp creates root as a Schema::ModRoot and nothing replaces it.
        return operation.visit(static_cast<Schema::ModRoot&>(*root));
    }

    // Copies the names in the container's own order, so the comparisons below also check sorting
    // and the removal of repeats.
    std::vector<std::string> AllowedNames() const {
        std::vector<std::string> names;
        for (const std::string& name : Interface::SysMod::AllowedControllerNames().GetItems()) {
            names.push_back(name);
        }
        return names;
    }

    // Builds the capability tree at the moment of the call, so the marks show the settings as they
    // stand then. Change the settings first and call this afterwards.
    template <class Operation> std::vector<std::string> Description() {
        Operation operation;
        return ConfigTests::Flatten(operation.CreateCapability(root));
    }

    Common::shared_ptr<Core::Device> root;
};

// The four performs build on each other: each starts from the names and mask type the previous one
// stored. Moving or removing one changes what the later checks prove.
TEST_F(DiscoverySettings, AllowedControllerArgumentsReplaceTheWholeSetting) {
    // Start values: every controller allowed.
    EXPECT_TRUE(IsControllerDiscoveryAllowed(ATTR_VALUE_CONTROLLER_NAME_GENERIC));

    // ENABLED with two names, one twice, one with another tag (ignored).
    Core::OperationReturn result = Perform<Operations::WriteAllowedControllerDiscovery>(
        {{kArg, ATTR_NAME_MASK_TYPE, ATTR_VALUE_MASK_TYPE_ENABLED},
         {kArg, ATTR_NAME_CONTROLLER_NAME, "B"},
         {kArg, ATTR_NAME_CONTROLLER_NAME, "A"},
         {kArg, ATTR_NAME_CONTROLLER_NAME, "B"},
         {DeviceOperation::ACTION_NONE, ATTR_NAME_CONTROLLER_NAME, "C"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    // Sent as B, A, B and read back as A, B: sorted, and each name once. "C" is missing because
    // its tag was ACTION_NONE.
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), AllowedNames());
    EXPECT_TRUE(IsControllerDiscoveryAllowed("A"));
    EXPECT_FALSE(IsControllerDiscoveryAllowed("C"));
    // Names are compared with case, so "a" does not match the stored "A".
    EXPECT_FALSE(IsControllerDiscoveryAllowed("a"));

    // A second perform drops the first one's names; the mask type counts
    // whatever its tag.
    Perform<Operations::WriteAllowedControllerDiscovery>(
        {{DeviceOperation::ACTION_NONE, ATTR_NAME_MASK_TYPE, ATTR_VALUE_MASK_TYPE_DISABLED},
         {kArg, ATTR_NAME_CONTROLLER_NAME, "C"}});
    EXPECT_EQ(ATTR_VALUE_MASK_TYPE_DISABLED, Interface::SysMod::GetAllowedControllerMaskType());
    EXPECT_EQ((std::vector<std::string>{"C"}), AllowedNames());
    // DISABLED turns the list round: stored names are refused and the others pass. "A" is allowed
    // again because the second perform dropped it from the list.
    EXPECT_TRUE(IsControllerDiscoveryAllowed("A"));
    EXPECT_FALSE(IsControllerDiscoveryAllowed("C"));

    // ENABLED without names allows nothing.
    Perform<Operations::WriteAllowedControllerDiscovery>(
        {{kArg, ATTR_NAME_MASK_TYPE, ATTR_VALUE_MASK_TYPE_ENABLED}});
    // The perform also removed "C", so the list is empty. Under ENABLED only listed names pass,
    // which leaves none.
    EXPECT_FALSE(IsControllerDiscoveryAllowed("A"));

    // No mask type at all: stored empty, nothing allowed, still success.
    result = Perform<Operations::WriteAllowedControllerDiscovery>(
        {{kArg, ATTR_NAME_CONTROLLER_NAME, "A"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("", Interface::SysMod::GetAllowedControllerMaskType());
    // "A" is stored and "B" is not, yet both are refused. An empty mask type therefore acts
    // neither like ENABLED, which would pass "A", nor like DISABLED, which would pass "B".
    EXPECT_FALSE(IsControllerDiscoveryAllowed("A"));
    EXPECT_FALSE(IsControllerDiscoveryAllowed("B"));
}

TEST_F(DiscoverySettings, AllowedControllerDescriptionMarksTheStoredSetting) {
    // The result is not used. The map is read only after this call and must hold entries from here
    // on.
    Interface::SysMod::LookupControllerName(std::string(), std::string());
    const auto& map = Interface::SysMod::ControllerSubsystemIdMap();
    ASSERT_GT(map.Size(), 0u);
    // A name the map gives and no static row does.
    std::string mapOnly;
    // Stops at the first map value that is absent from the static rows. An empty mapOnly doubles
    // as the "not found yet" state.
    for (auto it = map.Begin(); it != map.End() && mapOnly.empty(); ++it) {
        bool inRows = false;
        for (const auto* row = Interface::SysMod::ControllerIdentificationTable();
             row->vendorId != 0; ++row) {
            inRows = inRows || row->controllerName == it->second;
        }
        if (!inRows) {
            mapOnly = it->second;
        }
    }
    // Without such a name the test could not show a current mark, because a name that is also in
    // the static rows ends up unmarked.
    ASSERT_FALSE(mapOnly.empty());

    // The map's entries in key order (current when allowed), then the static
    // rows (never current); a class keeps each value once, the later entry
    // replacing the earlier, so a name in both stands once, unmarked, among
    // the static rows.
    std::vector<std::pair<std::string, bool>> names;
    // Mirrors how a class replaces a repeated value: the old entry goes and the new one is
    // appended with its own flag. Adding X, Y and then X again gives Y, X. The loop must stop
    // after erase, which invalidates the iterator.
    auto add = [&names](const std::string& name, bool current) {
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (it->first == name) {
                names.erase(it);
                break;
            }
        }
        names.emplace_back(name, current);
    };
    for (auto it = map.Begin(); it != map.End(); ++it) {
        // Only mapOnly is marked, since it is the one name the perform below stores. If several
        // keys give that name, add still leaves a single marked entry.
        add(it->second, it->second == mapOnly);
    }
    size_t rows = 0;
    // A row with vendorId 0 ends the table and is not counted. The rows variable counts table
    // rows, not distinct names, so it can exceed what the static rows add to the list.
    for (const auto* row = Interface::SysMod::ControllerIdentificationTable(); row->vendorId != 0;
         ++row, ++rows) {
        add(row->controllerName, false);
    }
    std::vector<std::string> expected = {
        "class " + std::string(ATTR_NAME_MASK_TYPE),
        std::string("  ") + ATTR_VALUE_MASK_TYPE_DISABLED + " default current",
        std::string("  ") + ATTR_VALUE_MASK_TYPE_ENABLED,
        "class " + std::string(ATTR_NAME_CONTROLLER_NAME)};
    bool markedCurrent = false;
    for (const auto& name : names) {
        expected.push_back("  " + name.first + (name.second ? " current" : ""));
        markedCurrent = markedCurrent || name.second;
    }
    // Makes sure the marked name survived the merging; otherwise the comparison below would pass
    // without testing a current name.
    ASSERT_TRUE(markedCurrent);
    // Pins the size of the static table, so adding or removing a row means changing this number
    // too.
    EXPECT_EQ(62u, rows);

    Perform<Operations::WriteAllowedControllerDiscovery>(
        {{kArg, ATTR_NAME_MASK_TYPE, "ATTR_VALUE_MASK_TYPE_OTHER"},
         {kArg, ATTR_NAME_CONTROLLER_NAME, mapOnly}});
    // Any mask type but ENABLED marks DISABLED current.
    EXPECT_EQ(expected, Description<Operations::WriteAllowedControllerDiscovery>());

    Perform<Operations::WriteAllowedControllerDiscovery>(
        {{kArg, ATTR_NAME_MASK_TYPE, ATTR_VALUE_MASK_TYPE_ENABLED}});
    const std::vector<std::string> lines = Description<Operations::WriteAllowedControllerDiscovery>();
    EXPECT_EQ(std::string("  ") + ATTR_VALUE_MASK_TYPE_DISABLED + " default", lines[1]);
    EXPECT_EQ(std::string("  ") + ATTR_VALUE_MASK_TYPE_ENABLED + " current", lines[2]);
    // A changed setting alters the marks only; the tree keeps the same number of lines.
    EXPECT_EQ(expected.size(), lines.size());
    // No names stored now: only the ENABLED mask type is current.
    size_t current = 0;
    for (const std::string& line : lines) {
        current += line.find(" current") != std::string::npos;
    }
    EXPECT_EQ(1u, current);
}

// The rows run in order on the same flags. They go from 1, 1 to 1, 0 and then 0, 0, stay there
// through the two invalid values and the missing argument, and return to 1, 1. The rejected rows
// show that the flags are kept only because the row before them left both at 0.
TEST_F(DiscoverySettings, RescanTypesSetBothFlagsAndAreLogged) {
    struct Case {
        const char* value; // nullptr: no argument
        const char* status;
        bool bus, discovery;
        const char* logged; // nullptr: no line
    };
    // Each row starts from both flags 1, 0 as the previous row left them where noted.
    const Case cases[] = {
        {ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED, ATTR_VALUE_STATUS_SUCCESS, true, false,
         "Rescan flags updated. AllowBusScans: Enabled, AllowDiscoveryBusScans: Disabled"},
        {ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, ATTR_VALUE_STATUS_SUCCESS, false, false,
         "Rescan flags updated. AllowBusScans: Disabled, AllowDiscoveryBusScans: Disabled"},
        // Exact, case-sensitive comparison: the old flags stay and are logged.
        {"attr_value_bus_rescan_type_all_enabled", ATTR_VALUE_STATUS_ARGUMENT_INVALID, false, false,
         "Rescan flags updated. AllowBusScans: Disabled, AllowDiscoveryBusScans: Disabled"},
        {"ATTR_VALUE_BUS_RESCAN_TYPE_ALL", ATTR_VALUE_STATUS_ARGUMENT_INVALID, false, false,
         "Rescan flags updated. AllowBusScans: Disabled, AllowDiscoveryBusScans: Disabled"},
        {nullptr, ATTR_VALUE_STATUS_ARGUMENT_MISSING, false, false, nullptr},
        {ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, ATTR_VALUE_STATUS_SUCCESS, true, true,
         "Rescan flags updated. AllowBusScans: Enabled, AllowDiscoveryBusScans: Enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        TestSupport::MemoryStream& log = ConfigTests::LevelOneLog();
        // The stream still holds lines from earlier rows and tests, so only the growth from this
        // count is checked.
        const size_t before = log.Lines().size();
        std::vector<Entry> entries;
        // With nullptr the argument is left out altogether, which gives ARGUMENT_MISSING. A wrong
        // text gives ARGUMENT_INVALID instead, and unlike the missing case it is logged.
        if (c.value != nullptr) {
            entries.push_back({kArg, ATTR_NAME_BUS_RESCAN_TYPE, c.value});
        }
        Core::OperationReturn result = Perform<Operations::WriteBusRescanType>(entries);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        if (std::string(c.status) != ATTR_VALUE_STATUS_SUCCESS) {
            EXPECT_EQ(ATTR_NAME_BUS_RESCAN_TYPE, result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        }
        EXPECT_EQ(c.bus, Interface::SysMod::GetAllowBusScans());
        EXPECT_EQ(c.discovery, Interface::SysMod::GetAllowDiscoveryBusScans());
        const std::vector<std::string> lines = log.Lines();
        // Fatal on a mismatch, because the check below reads the last line and needs it to be the
        // one this row added.
        ASSERT_EQ(before + (c.logged ? 1 : 0), lines.size());
        if (c.logged) {
            // "[" time "] " then the text.
            EXPECT_EQ(c.logged, lines.back().substr(lines.back().find("] ") + 2));
        }
    }
}

// Sets the flags directly instead of through the operation, which allows the pair 0, 1 that none
// of the three rescan types stands for. No value is marked current then.
TEST_F(DiscoverySettings, RescanDescriptionMarksTheFlags) {
    struct Case {
        bool bus, discovery;
        const char* current; // nullptr: none
    };
    const Case cases[] = {
        {true, true, ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED},
        {false, false, ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED},
        {true, false, ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED},
        {false, true, nullptr},
    };
    for (const Case& c : cases) {
        Interface::SysMod::SetAllowBusScans(c.bus);
        Interface::SysMod::SetAllowDiscoveryBusScans(c.discovery);
        std::vector<std::string> expected = {
            "class " + std::string(ATTR_NAME_BUS_RESCAN_TYPE),
            std::string("  ") + ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED,
            std::string("  ") + ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED + " default",
            std::string("  ") + ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED};
        for (std::string& line : expected) {
            // The "class" test keeps the heading line out of the marking. The mark is appended
            // last, so ALL_ENABLED reads "default current", the order in which Flatten writes
            // them.
            if (c.current && line.find(c.current) != std::string::npos &&
                line.find("class") == std::string::npos) {
                line += " current";
            }
        }
        EXPECT_EQ(expected, Description<Operations::WriteBusRescanType>());
    }
}

} // namespace
