// The walk over the root's children, the end rules and the run's report and
// set-up steps, with stand-in checks.
#include "component/enclosureflash/driver/discovery_run.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/engine/enclosures/enclosure_road.h"
#include "component/enclosureflash/engine/enclosures/flash_worker.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_factory.h"
#include "foundation/log.h"
#include "tests/core/test_devices.h"

#include "../engine_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Children of the root with the answers of their checks.
struct Scenario {
    // A child of the given type (none when empty), named "dev<n>".
    DevicePtr Child(const std::string& type, int32_t answer) {
        DevicePtr device = CoreTest::Leaf::Make(std::to_string(devices.size()));
        if (!type.empty()) {
            device->SetAttribute(CoreTest::Attribute(ATTR_NAME_TYPE, type));
        }
        device->SetAttribute(CoreTest::Attribute(ATTR_NAME_MARKETING_NAME, "dev" + std::to_string(devices.size())));
        answers[device.get()] = answer;
        devices.push_back(device);
        return device;
    }

    int32_t Walk() {
        EngineChecks::Check check = [this](DevicePtr device) {
            checked.push_back(device->GetAttributeText(ATTR_NAME_MARKETING_NAME));
            if (enclosureFailures.count(device.get()) != 0) {
                SetEnclosureFlashFailed(true);
            }
            if (interruptedDuring.count(device.get()) != 0) {
                gblFlashInterrupt = 1; // as the check's flash would notice it
            }
            if (givenUpDuring.count(device.get()) != 0) {
                gblFlashInterrupt = 1;
                SetFlashWorkerGivenUp(true); // as its flash gives up a worker that cannot end
            }
            return answers[device.get()];
        };
        return WalkRootChildren(devices, EngineChecks{check, check, check, check});
    }

    std::vector<DevicePtr> devices;
    std::map<Core::Device*, int32_t> answers;
    // Children whose check failed in the flash of their enclosure processors.
    std::set<Core::Device*> enclosureFailures;
    // Children during whose check the run was interrupted.
    std::set<Core::Device*> interruptedDuring;
    // Children during whose check a flash worker was given up.
    std::set<Core::Device*> givenUpDuring;
    std::vector<std::string> checked;
};

class DiscoveryRunTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog();
    }
};

const std::string kArray = ATTR_VALUE_TYPE_ARRAY_CONTROLLER;
const std::string kHba = ATTR_VALUE_TYPE_HBA;
const std::string kDrive = ATTR_VALUE_TYPE_PHYSICAL_DRIVE;
const std::string kFailedArray = ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER;

TEST_F(DiscoveryRunTest, WalkResults) {
    // A child whose answer is negated failed in its enclosure processors'
    // flash, with the positive answer.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int32_t>> children;
        int32_t walk;
        size_t checked;
    } cases[] = {
        {"controller 0, adapter 5", {{kArray, 0}, {kHba, 5}}, 5, 2},
        {"adapter 8 then adapter 1 keeps 8", {{kArray, 0}, {kHba, 8}, {kHba, 1}}, 8, 3},
        {"adapter 1 then adapter 8", {{kHba, 1}, {kHba, 8}}, 8, 2},
        {"adapter 1 alone is success", {{kHba, 1}}, 0, 1},
        {"adapter 8 then adapter 5", {{kHba, 8}, {kHba, 5}}, 5, 2},
        {"controller failure ends the walk", {{kArray, 10}, {kHba, 0}}, 10, 1},
        {"a solid-state drive is only counted", {{kDrive, 1}, {kArray, 7}}, 7, 2},
        {"a drive's failure ends the walk", {{kDrive, 9}, {kArray, 7}}, 9, 1},
        {"other types and untyped children are passed over", {{"", 8}, {"ATTR_VALUE_TYPE_OTHER", 8}}, 0, 0},
        // A failed controller is checked (the check counts what it could not
        // do) and the walk goes on with its result unchanged.
        {"a failed controller is checked, the walk goes on", {{kFailedArray, 10}, {kArray, 7}}, 7, 2},
        {"a failed controller after an adapter's 8", {{kHba, 8}, {kFailedArray, 10}}, 8, 2},
        // A controller whose processors' flash failed: the devices after it
        // are still walked, and its failure is kept.
        {"a failed processor flash of a controller, the walk goes on",
         {{kArray, -10}, {kHba, 0}, {kArray, 0}}, 10, 3},
        {"a failed processor flash, then an adapter's flash", {{kArray, -10}, {kHba, 1}}, 10, 2},
        {"a failed processor flash, then an adapter's 8", {{kArray, -10}, {kHba, 8}}, 8, 2},
        {"a failed processor flash, then a controller's failure ends the walk",
         {{kArray, -10}, {kArray, 7}, {kHba, 0}}, 7, 2},
        {"an adapter's failed processor flash leaves the next controller's rule",
         {{kHba, -8}, {kArray, 7}, {kHba, 0}}, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        for (const auto& child : c.children) {
            DevicePtr device = scenario.Child(child.first, child.second < 0 ? -child.second : child.second);
            if (child.second < 0) {
                scenario.enclosureFailures.insert(device.get());
            }
        }
        EXPECT_EQ(scenario.Walk(), c.walk);
        EXPECT_EQ(scenario.checked.size(), c.checked);
    }
}

// Once the run was interrupted, no check's answer ends the walk or is kept
// (what the interrupt left was counted as a failed step, each product named):
// with nothing flashed the run ends as interrupted, whatever the checks
// answered.
TEST_F(DiscoveryRunTest, AnInterruptedWalkGoesOnAndEndsAsInterrupted) {
    struct Child {
        std::string type;
        int32_t answer;
        bool enclosureFailure; // its answer is its enclosure processors' failure
        bool interrupted;      // the interrupt arrives during its check
    };
    struct Case {
        const char* name;
        std::vector<Child> children;
    } cases[] = {
        {"a controller's 8", {{kArray, 8, false, true}, {kHba, 0, false, false}}},
        {"a controller's 10 after another's failed processor flash",
         {{kArray, 10, true, false}, {kArray, 10, true, true}, {kHba, 5, false, false}}},
        {"an adapter's 8 after the interrupt",
         {{kArray, 0, false, true}, {kHba, 8, false, false}, {kArray, 7, false, false}}},
        {"a controller's answer after an adapter's", {{kHba, 8, false, true}, {kArray, 7, false, false}}},
        // An image that could not be read (5) counts nowhere but in the
        // walk's result: the interrupt must not wipe it out.
        {"an adapter's 5 kept before the interrupt", {{kHba, 5, false, false}, {kArray, 0, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEnclosureFlashForTesting();
        Scenario scenario;
        for (const Child& child : c.children) {
            DevicePtr device = scenario.Child(child.type, child.answer);
            if (child.enclosureFailure) {
                scenario.enclosureFailures.insert(device.get());
            }
            if (child.interrupted) {
                scenario.interruptedDuring.insert(device.get());
            }
        }
        gblFlashing = 1;
        EXPECT_EQ(scenario.Walk(), 0);
        EXPECT_EQ(scenario.checked.size(), c.children.size()); // every child is still looked at
        // Each row holds a failure: the walk counts it as a failed step.
        EXPECT_EQ(gblSomeFailed, 1);
        gblFound = 1;
        EXPECT_EQ(ApplyEndRules(0), EngineResult::Interrupted);
        // Had something been flashed, the run would be partial, never a success.
        gblFlashed = 1;
        gblSomeSucceeded = 1;
        EXPECT_EQ(ApplyEndRules(0), EngineResult::PartialSuccess);
    }
}

// A check that gave up a flash worker (it may still hold the tree's lock)
// ends the walk: no later child is read, and the run ends by the end rules.
TEST_F(DiscoveryRunTest, AGivenUpWorkerEndsTheWalk) {
    ResetEnclosureFlashForTesting();
    UseLog();
    SetFlashWorkerGivenUp(true); // an earlier run's: the walk starts afresh
    Scenario scenario;
    scenario.Child(kArray, 0);
    DevicePtr stopped = scenario.Child(kHba, 8);
    scenario.Child(kArray, 0);
    scenario.Child(kHba, 0);
    scenario.givenUpDuring.insert(stopped.get());
    gblFlashing = 1;
    EXPECT_EQ(scenario.Walk(), 0);
    EXPECT_EQ(scenario.checked, std::vector<std::string>({"dev0", "dev1"}));
    EXPECT_NE(LogText().find("The walk stops: a flash thread still runs\n"), std::string::npos);
    EXPECT_EQ(gblSomeFailed, 1);
    gblFound = 1;
    EXPECT_EQ(ApplyEndRules(0), EngineResult::Interrupted);
}

TEST_F(DiscoveryRunTest, WalkLogLines) {
    Scenario scenario;
    scenario.Child("", 0);
    scenario.Child(kArray, 0);
    EXPECT_EQ(scenario.Walk(), 0);
    std::string separator = std::string(kEngineSeparator) + "\n";
    EXPECT_EQ(LogText(), "Missing Name attribute - api error\nDevice: dev1\n   MARKETING NAME = dev1\n"
                         "   TYPE = ARRAY_CONTROLLER\n" + separator + "Inspecting array controller: dev1\n" +
                             separator + separator);
}

TEST_F(DiscoveryRunTest, EndRules) {
    struct Case {
        const char* name;
        int32_t found, flashing, flashed, interrupt, succeeded, failed;
        int32_t walk, result;
    } cases[] = {
        {"nothing found while flashing", 0, 1, 0, 0, 0, 0, 0, 5},
        {"flashed, walk 0", 1, 1, 1, 0, 0, 0, 0, 1},
        {"flashed, walk 2 stays", 1, 1, 1, 0, 0, 0, 2, 2},
        {"interrupted, nothing flashed", 1, 1, 0, 1, 0, 0, 0, 6},
        {"found, nothing to flash", 1, 1, 0, 0, 0, 0, 0, 0},
        {"query run finds nothing", 0, 0, 0, 0, 0, 0, 0, 0},
        {"some succeeded and some failed over 5", 0, 1, 0, 0, 1, 1, 0, 13},
        {"some succeeded and some failed over 6", 1, 1, 0, 1, 1, 1, 0, 13},
        // A failed step with nothing done is not a success of any kind.
        {"failed, nothing succeeded, walk 0", 1, 1, 0, 0, 0, 1, 0, 10},
        {"failed, nothing succeeded, query run", 1, 0, 0, 0, 0, 1, 0, 10},
        {"failed, nothing succeeded, walk 8 stays", 1, 1, 0, 0, 0, 1, 8, 8},
        {"failed, flashed without a success report", 1, 1, 1, 0, 0, 1, 0, 13},
        {"failed and interrupted stays interrupted", 1, 1, 0, 1, 0, 1, 0, 6},
        // A failed step (a discovery that could not read) and nothing that
        // succeeded: a failure, never success or "nothing found".
        {"a failed step, nothing found", 0, 1, 0, 0, 0, 1, 0, 10},
        {"a failed step, found, nothing to flash", 1, 1, 0, 0, 0, 1, 0, 10},
        {"a failed step, walk 1", 1, 1, 0, 0, 0, 1, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gblFound = c.found;
        gblFlashing = static_cast<uint8_t>(c.flashing);
        gblFlashed = c.flashed;
        gblFlashInterrupt = static_cast<uint8_t>(c.interrupt);
        gblSomeSucceeded = c.succeeded;
        gblSomeFailed = c.failed;
        EXPECT_EQ(ApplyEndRules(c.walk), c.result);
    }
}

TEST_F(DiscoveryRunTest, SasSwitchAdvisoryOnlyForItsTagsAfterAFailedFlash) {
    gblFound = 1;
    gblFlashed = 1;
    AddTag("QZ TERNIX KR4400");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ApplyEndRules(2), 2);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Devices which do not have redundant connections will be disconnected from their host systems.\n");
    std::string log = LogText();
    EXPECT_EQ(log.find("\nIt is necessary to reset your SAS switch for the new firmware to take effect.\n"), 0u);
    EXPECT_NE(log.find("Please consult your product documentation for additional details.\n"), std::string::npos);

    ClearLog();
    AddTag("OTHER");
    EXPECT_EQ(ApplyEndRules(2), 2);
    EXPECT_EQ(LogText().find("SAS switch"), std::string::npos);
}

TEST_F(DiscoveryRunTest, TraceLines) {
    gblFound = 2;
    gblFlashed = 1;
    gblUpgrades = 3;
    EXPECT_EQ(ApplyEndRules(0), 1);
    EXPECT_EQ(LogText(), "Return code variables: returnValue = 1, gblFound = 2, gblFlashing = 1, gblFlashed = 1, "
                         "gblFlashInterrupt = 0\ngblRefresh = 0 gblDowngrades = 0 gblUpgrades = 3 gblForceFlashing = 0\n");
}

TEST_F(DiscoveryRunTest, ReportNotCreatableEndsBeforeTheSetUp) {
    gblDiscovery = 1;
    gblDiscoveryPath = EngineText("C:\\missing\\folder\\out.xml");
    ASSERT_TRUE(IsLibrarySetUpPending());
    EXPECT_EQ(RunDiscoveryAndFlash(EngineChecks()), 8);
    EXPECT_TRUE(IsLibrarySetUpPending());
    EXPECT_NE(LogText().find("Failed to open XML output file C:\\missing\\folder\\out.xml - "), std::string::npos);
}

} // namespace

namespace {

TEST_F(DiscoveryRunTest, LibrarySetUpOnceWithItsDebugLogAndPairs) {
    WriteFile("vasklog.txt", "left by an earlier process\n");
    ASSERT_TRUE(IsLibrarySetUpPending());
    gblFlashing = 0; // a query run over the machine (none is installed here)
    EXPECT_EQ(RunDiscoveryAndFlash(EngineChecks()), 0);
    EXPECT_FALSE(IsLibrarySetUpPending());
    std::string debugLog = ReadFile("vasklog.txt");
    EXPECT_EQ(debugLog.find("left by an earlier process"), std::string::npos);
    Common::Log().Printf(1, "a line at mask 1");
    EXPECT_NE(ReadFile("vasklog.txt").find("a line at mask 1\n"), std::string::npos);

    // The root offers the allowed write operation of its pair.
    Common::shared_ptr<Core::Device> root = Core::DeviceFactory().GetRootDevice();
    EXPECT_TRUE(root->HasOperation(OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY));
    EXPECT_FALSE(root->HasOperation(OPERATION_WRITE_BMIC_COMMAND));

    // A later run sets nothing up again: the debug log is not truncated.
    EXPECT_EQ(RunDiscoveryAndFlash(EngineChecks()), 0);
    EXPECT_NE(ReadFile("vasklog.txt").find("a line at mask 1\n"), std::string::npos);
}

} // namespace
