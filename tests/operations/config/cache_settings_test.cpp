// The command-cache switchboard on the root and on an array controller.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "core/devices/mod_root.h"
#include "operations/config/write_cache_settings.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/cache/command_cache.h"
#include "sysmod/discovery/storage_adapters.h"
#include "sysmod/node_address.h"
#include "tests/operations/config/config_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Interface::SysMod;

// Drives the operation that sets the command cache on the root, on an array controller and on a
// device of another type, and checks the outcome through the cache's own query functions. The
// helpers build a fresh operation for each call, so what carries over between calls lives in the
// cache and not in the operation. Order matters for the controller: the cache goes on at the root,
// then discovery gives the path its state, and then the path can be switched, filled by a read and
// cleared. Filter reasons and descriptions follow that same state.
class CacheSettings : public ConfigTests::ControllerMachine {
protected:
    // Adds the arguments in the vector's order and applies the operation straight to the device.
    // The filter is not consulted, so a test can also perform on a device that the filter would
    // refuse.
    Core::OperationReturn Perform(Core::Device& device,
                                  const std::vector<std::pair<std::string, std::string>>& arguments) {
        Operations::WriteCacheSettings operation;
        for (const auto& argument : arguments) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, argument.first,
                                  Core::AttributeValue(argument.second));
        }
        return operation.visit(device);
    }

    // Returns the reason the filter attached to its verdict. The tests read an empty text as
    // "available".
    std::string Unavailable(const Common::shared_ptr<Core::Device>& device) {
        Operations::WriteCacheSettings operation;
        Core::FilterReturn verdict = operation.GetFilter()->apply(device);
        return verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON);
    }

    // Turns the capability tree into one text per line, indented two spaces per level, with
    // "current" and "default" after a value. A whole tree can then be compared in one expectation,
    // including the order of its lines.
    std::vector<std::string> Description(const Common::shared_ptr<Core::Device>& device) {
        Operations::WriteCacheSettings operation;
        return ConfigTests::Flatten(operation.CreateCapability(device));
    }

    // Adapter discovery with the cache on: the cache makes the path's state.
    void SeeController() { Discovery::StorageAdapterIterator iterator; }

    // One IDENTIFY CONTROLLER through the cache (stored when the path caches).
    void Identify() {
        // The request keeps bare pointers into these two buffers, so they must live until the read
        // returns, and the lengths given below must match their sizes of 64 and 32.
        std::vector<uint8_t> data(64), sense(32);
        TransportRequest request;
        request.direction = DIRECTION_IN;
        request.opcode = 0x11;
        request.data = data.data();
        request.dataLength = 64;
        request.sense = sense.data();
        request.senseLength = 32;
        // A failed ASSERT here leaves this helper only; the calling test runs on. The response
        // itself is dropped, since the tests look at what the read did to the cache and to the
        // simulator's command count.
        ASSERT_TRUE(CachedBMICRead(node, request, false, false));
    }

};

TEST_F(CacheSettings, RootArgumentsAndTheirOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> arguments;
        const char* status;
        // Null when no argument is expected to be reported; the loop turns it into an empty text
        // before comparing.
        const char* missing;
        // Expected state after the row has run.
        bool cacheOn, defaultOn;
    };
    // The rows run in sequence on one root without a reset, so each starts from what the row
    // before left. The third leaves both switches on, the fourth ends with the cache off and the
    // default on, and the fifth shows "yes" turning that default off again. Moving a row changes
    // what it proves.
    const Case cases[] = {
        {{}, ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_COMMAND_CACHE, false, false},
        // Switching on needs the per-path default; nothing changes without it.
        {{{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED}},
         ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_DEVICE_CACHE_DEFAULT, false, false},
        {{{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED},
          {ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED}},
         ATTR_VALUE_STATUS_SUCCESS, nullptr, true, true},
        // Off also clears the default; a default given with it is applied after.
        {{{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_DISABLED},
          {ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED}},
         ATTR_VALUE_STATUS_SUCCESS, nullptr, false, true},
        {{{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED},
          {ATTR_NAME_DEVICE_CACHE_DEFAULT, "yes"}},
         ATTR_VALUE_STATUS_SUCCESS, nullptr, true, false},
        // Any other text is off, without an error.
        {{{ATTR_NAME_COMMAND_CACHE, "on"}}, ATTR_VALUE_STATUS_SUCCESS, nullptr, false, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        Core::OperationReturn result = Perform(*root, c.arguments);
        EXPECT_EQ(c.status, result.GetAttributeText(ATTR_NAME_STATUS));
        EXPECT_EQ(c.missing ? c.missing : "", result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
        EXPECT_EQ(c.cacheOn, CacheGetEnabled());
        EXPECT_EQ(c.defaultOn, CacheGetDefaultDeviceEnabled());
    }
}

TEST_F(CacheSettings, FilterReasonsInOrder) {
    // The object is a ModRoot, but its type attribute is set to physical drive. The "not
    // applicable" verdict below therefore shows that the filter goes by the attribute and not by
    // the C++ class.
    Common::shared_ptr<Core::Device> other(new Schema::ModRoot());
    other->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, Unavailable(other));
    EXPECT_EQ("", Unavailable(root));
    // The root was available with the cache still off, as it is where the cache gets switched on.
    // A controller has to wait for that, and this reason comes before the one about the path not
    // being cached.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED, Unavailable(controller));
    // With the default disabled, the later change to "available" can only come from the path being
    // known, not from it being switched on.
    Perform(*root, {{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED},
                    {ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED}});
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED, Unavailable(controller));
    SeeController();
    EXPECT_TRUE(CacheHasDevice(node));
    EXPECT_EQ("", Unavailable(controller));

    // Performed on another device type: success, nothing changed.
    Core::OperationReturn result = Perform(*other, {{ATTR_NAME_COMMAND_CACHE, "x"}});
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_TRUE(CacheGetEnabled());
    EXPECT_TRUE(Description(other).empty());
}

TEST_F(CacheSettings, ControllerPathSwitchClearAndDescription) {
    // A disabled default gives a path that the cache knows but does not cache for, which is the
    // starting point for the steps below.
    Perform(*root, {{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED},
                    {ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED}});
    SeeController();
    // Read while the path is off, so nothing is stored. The description that follows relies on
    // this, and so does the later count.
    Identify();
    ASSERT_TRUE(CacheHasDevice(node));
    ASSERT_FALSE(CacheIsDeviceEnabled(node));
    // Off path, no stored response: no clear class.
    EXPECT_EQ((std::vector<std::string>{"class ATTR_NAME_DEVICE_CACHE",
                                        "  ATTR_VALUE_DEVICE_CACHE_DISABLED current",
                                        "  ATTR_VALUE_DEVICE_CACHE_ENABLED default"}),
              Description(controller));

    Core::OperationReturn missing = Perform(*controller, {});
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_DEVICE_CACHE, missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));

    Perform(*controller, {{ATTR_NAME_DEVICE_CACHE, ATTR_VALUE_DEVICE_CACHE_ENABLED}});
    EXPECT_TRUE(CacheIsDeviceEnabled(node));
    // Baseline for the two reads below: the first reaches the controller and is stored, the second
    // is answered from the cache, so the count grows by 1 and not by 2. Had the earlier read on
    // the off path been stored, it would not grow at all.
    const size_t sent = sim->ReceivedControllerCommands().size();
    Identify();
    Identify();
    EXPECT_EQ(sent + 1, sim->ReceivedControllerCommands().size()); // one stored
    ASSERT_TRUE(CacheHasEntries(node));
    // The clear class appears now that the path has a stored response, and it is nested under the
    // enabled value because it is an argument that goes with switching on.
    EXPECT_EQ((std::vector<std::string>{"class ATTR_NAME_DEVICE_CACHE",
                                        "  ATTR_VALUE_DEVICE_CACHE_DISABLED",
                                        "  ATTR_VALUE_DEVICE_CACHE_ENABLED default current",
                                        "    class ATTR_NAME_CLEAR_DEVICE_CACHE",
                                        "      ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE default",
                                        "      ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE"}),
              Description(controller));

    // Clear with the path kept on.
    Perform(*controller, {{ATTR_NAME_DEVICE_CACHE, ATTR_VALUE_DEVICE_CACHE_ENABLED},
                          {ATTR_NAME_CLEAR_DEVICE_CACHE, ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE}});
    EXPECT_TRUE(CacheIsDeviceEnabled(node));
    EXPECT_FALSE(CacheHasEntries(node));

    // Off with a clear request: the path goes off (and is emptied), the
    // clear argument is not read.
    Identify();
    ASSERT_TRUE(CacheHasEntries(node));
    Perform(*controller, {{ATTR_NAME_DEVICE_CACHE, ATTR_VALUE_DEVICE_CACHE_DISABLED},
                          {ATTR_NAME_CLEAR_DEVICE_CACHE, ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE}});
    EXPECT_FALSE(CacheIsDeviceEnabled(node));
    EXPECT_FALSE(CacheHasEntries(node));
}

// "current" follows the live switches while "default" stays on the enabled values. Before any
// change the two marks sit on different lines; after both switches go on they share a line, with
// "default" written first.
TEST_F(CacheSettings, RootDescriptionNestsTheDefault) {
    EXPECT_EQ((std::vector<std::string>{"class ATTR_NAME_COMMAND_CACHE",
                                        "  ATTR_VALUE_COMMAND_CACHE_DISABLED current",
                                        "  ATTR_VALUE_COMMAND_CACHE_ENABLED default",
                                        "    class ATTR_NAME_DEVICE_CACHE_DEFAULT",
                                        "      ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED current",
                                        "      ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED default"}),
              Description(root));
    Perform(*root, {{ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED},
                    {ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED}});
    EXPECT_EQ((std::vector<std::string>{"class ATTR_NAME_COMMAND_CACHE",
                                        "  ATTR_VALUE_COMMAND_CACHE_DISABLED",
                                        "  ATTR_VALUE_COMMAND_CACHE_ENABLED default current",
                                        "    class ATTR_NAME_DEVICE_CACHE_DEFAULT",
                                        "      ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED",
                                        "      ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED default current"}),
              Description(root));
}

} // namespace
