/*
 * Checks the tables that join device types, operation creators and the operation list of each
 * type, and separately the registry of event source creators. A type is registered first, with the
 * list to fill; registering an enabled creator for it then puts one instance into that list, while
 * a disabled pair waits for AllowOperation. The tests read the outcome from the lists, the type
 * indexes, handle counts and the captured log. The tables outlive a test, so the fixture resets
 * them before and after each one.
 */
#include "core/operations/operation_registration.h"

#include "core/events/event_source_creator.h"
#include "core/events/event_source_registry.h"
#include "core/operations/operation_registration_testing.h"
#include "tests/core/test_devices.h"
#include "tests/core/test_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CoreTest::NamedOperationCreator;
using CoreTest::OperationNames;
typedef Core::OperationRegistry::OperationList OperationList;
typedef std::vector<std::string> Names;

// Fresh tables and type lists of the fixture's own for every test.
class OperationRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ResetOperationRegistrationForTesting(); }
    // The type table has been given pointers to the two lists below, which die with the fixture,
    // so it is emptied before they go.
    void TearDown() override { ResetOperationRegistrationForTesting(); }

    OperationList widgets;
    OperationList gadgets;
};

TEST_F(OperationRegistrationTest, RegisterDeviceTypeKeepsTheFirstList) {
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_GADGET", &gadgets);
    // The name is already known, so this call does not redirect it to the other list; the
    // operation registered below still lands in widgets.
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &gadgets);
    // The result is a zero-based index in order of registration, or -1 when nothing matches. The
    // match is exact: another letter case or a mere prefix of a name is not found.
    EXPECT_EQ(FindDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET"), 0);
    EXPECT_EQ(FindDeviceType("ATTR_VALUE_TYPE_TEST_GADGET"), 1);
    EXPECT_EQ(FindDeviceType("attr_value_type_test_widget"), -1);
    EXPECT_EQ(FindDeviceType("ATTR_VALUE_TYPE_TEST"), -1);

    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_A"), true);
    EXPECT_EQ(OperationNames(widgets), Names{"OPERATION_A"});
    EXPECT_TRUE(gadgets.empty());
}

TEST_F(OperationRegistrationTest, EnabledPairsAddOneInstanceEach) {
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_A"), true);
    // Registering the type again between two creators must neither empty its list nor add a second
    // instance of OPERATION_A.
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_B"), false);
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_GADGET", &gadgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_GADGET",
                             NamedOperationCreator::Make("OPERATION_A"), true);

    EXPECT_EQ(OperationNames(widgets), Names{"OPERATION_A"});
    EXPECT_EQ(OperationNames(gadgets), Names{"OPERATION_A"});
    // Each type has an instance of its own.
    EXPECT_NE(widgets.Begin()->get(), gadgets.Begin()->get());
}

TEST_F(OperationRegistrationTest, ReRegistrationChangesNothingAndAllowOperationAddsOnce) {
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_A"), false);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_A"), true);
    EXPECT_TRUE(widgets.empty()); // the second call stopped at the pair check

    // The first call enables the stored pair and adds its instance; the other two find it enabled
    // and add nothing.
    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_A");
    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_A");
    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_A");
    EXPECT_EQ(OperationNames(widgets), Names{"OPERATION_A"});
}

TEST_F(OperationRegistrationTest, AllowOperationIgnoresWhatWasNotRegistered) {
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_A"), true);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             NamedOperationCreator::Make("OPERATION_B"), false);
    // A pair whose type was never registered keeps its row but gets nothing.
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_GADGET",
                             NamedOperationCreator::Make("OPERATION_C"), true);

    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_C");  // pair never registered
    AllowOperation("ATTR_VALUE_TYPE_TEST_GADGET", "OPERATION_C");  // type never registered
    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_A");  // already enabled
    AllowOperation("ATTR_VALUE_TYPE_TEST_UNKNOWN", "OPERATION_B"); // unknown type
    EXPECT_EQ(OperationNames(widgets), Names{"OPERATION_A"});

    AllowOperation("ATTR_VALUE_TYPE_TEST_WIDGET", "OPERATION_B");
    // Instances are appended in the order in which they are enabled, so B follows A.
    EXPECT_EQ(OperationNames(widgets), (Names{"OPERATION_A", "OPERATION_B"}));
}

TEST_F(OperationRegistrationTest, TheFirstCreatorOfANameMakesTheAllowedInstances) {
    Common::shared_ptr<DeviceOperationCreatorBase> first =
        NamedOperationCreator::Make("OPERATION_A");
    // The two creators share a name but differ in kind, so the kind of an instance tells which of
    // them made it.
    Common::shared_ptr<DeviceOperationCreatorBase> second =
        NamedOperationCreator::Make("OPERATION_A", Core::DeviceOperation::KIND_WRITE);
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", &widgets);
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_GADGET", &gadgets);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET", first, false);
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_GADGET", second, false);
    EXPECT_EQ(second.use_count(), 1); // not kept: the catalogue already had OPERATION_A

    AllowOperation("ATTR_VALUE_TYPE_TEST_GADGET", "OPERATION_A");
    ASSERT_EQ(OperationNames(gadgets), Names{"OPERATION_A"});
    // The gadget pair was registered with the second creator, yet its instance has the first one's
    // read kind: creators are looked up by operation name, across types.
    EXPECT_EQ((*gadgets.Begin())->GetKind(), Core::DeviceOperation::KIND_READ);
}

TEST_F(OperationRegistrationTest, AClassRegistryListIsWhatTheTableFills) {
    OperationList* list = CoreTest::Widget::GetOperationList();
    // This list belongs to the Widget class and not to the fixture, so the test empties it itself,
    // here and at the end.
    list->Clear();
    RegisterDeviceType("ATTR_VALUE_TYPE_TEST_WIDGET", CoreTest::Widget::GetOperationList());
    RegisterOperationCreator("ATTR_VALUE_TYPE_TEST_WIDGET",
                             Common::shared_ptr<DeviceOperationCreatorBase>(
                                 new DeviceOperationCreator<CoreTest::Probe>()),
                             true);

    CoreTest::Widget one("1");
    CoreTest::Widget two("2");
    Core::OperationRegistry& registry = one;
    ASSERT_EQ(OperationNames(*list), Names{"OPERATION_TEST_PROBE"});
    // Both widgets show the very same instance: devices of a class share one list and get no
    // copies of its operations.
    EXPECT_EQ(registry.Begin()->get(), static_cast<Core::OperationRegistry&>(two).Begin()->get());
    list->Clear();
}

TEST_F(OperationRegistrationTest, FullTablesAndLongNamesAreRefusedAndLogged) {
    CoreTest::LogCapture& log = CoreTest::LogCapture::Instance();
    log.Clear();

    // One list more than the type table has rows. The vector is sized once and never grows, so the
    // addresses handed out in the loop stay valid.
    std::vector<OperationList> lists(MAX_DEVICE_TYPES + 1);
    for (uint32_t i = 0; i <= MAX_DEVICE_TYPES; ++i) {
        RegisterDeviceType("ATTR_VALUE_TYPE_TEST_" + std::to_string(i), &lists[i]);
    }
    // With indexes from 0, the last type that fits has index MAX_DEVICE_TYPES - 1; the one after
    // it was refused and is not found.
    EXPECT_EQ(
        FindDeviceType(("ATTR_VALUE_TYPE_TEST_" + std::to_string(MAX_DEVICE_TYPES - 1)).c_str()),
        static_cast<int32_t>(MAX_DEVICE_TYPES - 1));
    EXPECT_EQ(FindDeviceType(("ATTR_VALUE_TYPE_TEST_" + std::to_string(MAX_DEVICE_TYPES)).c_str()),
              -1);

    // These two names sit on either side of the limit: 99 characters are accepted and 100 refused,
    // as the log messages below state.
    std::string longest(MAX_REGISTERED_NAME_LENGTH, 'N');
    std::string tooLong(MAX_REGISTERED_NAME_LENGTH + 1, 'N');
    // The type table is full at this point, and without a reset the next names would be refused
    // for lack of room instead of for their length.
    ResetOperationRegistrationForTesting();
    RegisterDeviceType(tooLong, &widgets);
    RegisterDeviceType(longest, &gadgets);
    EXPECT_EQ(FindDeviceType(tooLong.c_str()), -1);
    // Index 0 shows that the refused name took up no row.
    EXPECT_EQ(FindDeviceType(longest.c_str()), 0);
    RegisterOperationCreator(longest, NamedOperationCreator::Make(tooLong), true);
    EXPECT_TRUE(gadgets.empty());
    RegisterOperationCreator(longest, NamedOperationCreator::Make(longest), true);
    EXPECT_EQ(OperationNames(gadgets), Names{longest});

    // Fill the pair table, then one more enabled pair is refused.
    for (uint32_t i = 1; i < MAX_OPERATION_PAIRS; ++i) {
        RegisterOperationCreator(
            longest, NamedOperationCreator::Make("OPERATION_" + std::to_string(i)), false);
    }
    RegisterOperationCreator(longest, NamedOperationCreator::Make("OPERATION_OVERFLOW"), true);
    // The refused pair left no row behind, so there is nothing to enable and the list stays as it
    // was.
    AllowOperation(longest, "OPERATION_OVERFLOW");
    EXPECT_EQ(OperationNames(gadgets), Names{longest});
    AllowOperation(longest, "OPERATION_999"); // the last pair that fitted
    EXPECT_EQ(OperationNames(gadgets), (Names{longest, "OPERATION_999"}));

    // The log was cleared once, at the start, so this one text holds the refusals of the whole
    // test.
    std::string raw = log.Raw();
    EXPECT_NE(raw.find("device type table full"), std::string::npos);
    EXPECT_NE(raw.find("device type name longer than 99 characters refused"), std::string::npos);
    EXPECT_NE(raw.find("RegisterOperationCreator: name longer than 99 characters refused"),
              std::string::npos);
    EXPECT_NE(
        raw.find("operation table full (1000 pairs), " + longest + " OPERATION_OVERFLOW refused"),
        std::string::npos);
}

// Records its own destruction.
class CountingEventSourceCreator : public EventSourceCreatorBase {
public:
    // The counter is held by reference and written in the destructor, so it must outlive the
    // creator.
    explicit CountingEventSourceCreator(int& destroyed) : destroyed_(destroyed) {}
    ~CountingEventSourceCreator() override { ++destroyed_; }
    Core::EventSource* Create() override { return nullptr; }

private:
    int& destroyed_;
};

TEST(EventSourceRegistryTest, KeepsTheFirstCreatorOfAName) {
    // Static: the table keeps the first creator until the process ends.
    static int firstDestroyed = 0;
    static int secondDestroyed = 0;
    {
        Common::shared_ptr<EventSourceCreatorBase> first(
            new CountingEventSourceCreator(firstDestroyed));
        Common::shared_ptr<EventSourceCreatorBase> second(
            new CountingEventSourceCreator(secondDestroyed));
        RegisterEventSourceCreator("EVENT_SOURCE_TEST_REGISTRY", first);
        RegisterEventSourceCreator("EVENT_SOURCE_TEST_REGISTRY", second);
        // The first creator is held by the local handle and the table, the second by its local
        // handle alone.
        EXPECT_EQ(first.use_count(), 2);
        EXPECT_EQ(second.use_count(), 1);
    }
    // With the local handles gone, the table's share keeps the first creator alive, while the
    // second has been destroyed.
    EXPECT_EQ(firstDestroyed, 0);
    EXPECT_EQ(secondDestroyed, 1);
}

} // namespace
