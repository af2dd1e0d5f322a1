/*
 * Tests an operation on its own, without performing it on a device: its ordered argument list, its
 * pass count and the context it shares with its caller. A second group covers the verdicts of
 * filters, which start as available and turn into a refusal once a reason is set. Two small
 * filters defined here are chained to show which refusal survives.
 */
#include "core/operations/device_operation.h"

#include "core/constants/names.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/enumeration/reenumerate_context.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Core::AttributeValue;
using Core::DeviceOperation;
using CoreTest::NamedOperation;

// An entry is a tag paired with a name and a value. The tag is left out of the text, so entries
// that differ only in their tag, or in the held type of the value, look the same here.
std::vector<std::string> ArgumentTexts(DeviceOperation& operation) {
    std::vector<std::string> texts;
    for (auto it = operation.ArgumentsBegin(); it != operation.ArgumentsEnd(); ++it) {
        texts.push_back(it->second.first + "=" + it->second.second.ToString());
    }
    return texts;
}

TEST(DeviceOperationTest, AddArgumentMovesAnIdenticalEntryToTheEnd) {
    NamedOperation operation("OPERATION_TEST");
    operation.AddArgument(DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_UNIQUE_ID,
                          AttributeValue("A"));
    operation.AddArgument(DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                          AttributeValue("10"));
    operation.AddArgument(DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_UNIQUE_ID,
                          AttributeValue("B"));
    // The list holds A, 10, B at this point. The new entry equals the first one in tag, name and
    // value, so the old A goes and the list becomes 10, B, A; the returned position is that of the
    // new last entry.
    auto position = operation.AddArgument(DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_UNIQUE_ID,
                                          AttributeValue("A"));

    std::vector<std::string> expected = {"ATTR_NAME_BUFFER_SIZE=10", "ATTR_NAME_UNIQUE_ID=B",
                                         "ATTR_NAME_UNIQUE_ID=A"};
    EXPECT_EQ(ArgumentTexts(operation), expected);
    EXPECT_EQ(position->second.second.ToString(), "A");
    // The older of two entries of one name answers.
    EXPECT_EQ(operation.GetArgumentText(ATTR_NAME_UNIQUE_ID), "B");
    EXPECT_EQ(operation.GetArgument(ATTR_NAME_UNIQUE_ID), AttributeValue("B"));
    // Only the entry that answers for the name is compared. A is still in the list, but B stands
    // before it, so the test against "A" fails.
    EXPECT_TRUE(operation.ArgumentEquals(ATTR_NAME_UNIQUE_ID, "B"));
    EXPECT_FALSE(operation.ArgumentEquals(ATTR_NAME_UNIQUE_ID, "A"));

    // Same name and text but another held type, or another tag: a new entry.
    operation.AddArgument(DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_BUFFER_SIZE,
                          AttributeValue(10u));
    operation.AddArgument(DeviceOperation::ACTION_NONE, ATTR_NAME_BUFFER_SIZE,
                          AttributeValue("10"));
    // Three entries remained after the move, and neither of the two additions replaced one: 3 + 2
    // = 5.
    EXPECT_EQ(ArgumentTexts(operation).size(), 5u);
}

TEST(DeviceOperationTest, AbsentArgumentsAndClearing) {
    NamedOperation operation("OPERATION_TEST");
    EXPECT_FALSE(operation.HasArgument(ATTR_NAME_UNIQUE_ID));
    // An absent argument reads as an empty text, just like one that is present and empty.
    // HasArgument and ArgumentEquals tell the two cases apart.
    EXPECT_EQ(operation.GetArgumentText(ATTR_NAME_UNIQUE_ID), "");
    EXPECT_EQ(operation.GetArgument(ATTR_NAME_UNIQUE_ID).ToString(), "");
    EXPECT_FALSE(operation.ArgumentEquals(ATTR_NAME_UNIQUE_ID, ""));

    operation.AddArgument(DeviceOperation::ACTION_NONE, ATTR_NAME_UNIQUE_ID, AttributeValue(""));
    EXPECT_TRUE(operation.HasArgument(ATTR_NAME_UNIQUE_ID)); // whatever its tag
    EXPECT_TRUE(operation.ArgumentEquals(ATTR_NAME_UNIQUE_ID, ""));

    operation.ClearArguments();
    EXPECT_FALSE(operation.HasArgument(ATTR_NAME_UNIQUE_ID));
    EXPECT_TRUE(operation.ArgumentsBegin() == operation.ArgumentsEnd());
}

TEST(DeviceOperationTest, KeepsItsPassesAndSharesTheContextItIsGiven) {
    // Zero passes is a value of its own and is kept as given.
    NamedOperation never("OPERATION_TEST", DeviceOperation::KIND_READ, 0);
    NamedOperation again("OPERATION_TEST", DeviceOperation::KIND_READ, 15);
    EXPECT_EQ(never.GetPasses(), 0);
    EXPECT_EQ(again.GetPasses(), 15);
    EXPECT_FALSE(again.GetContext());

    Common::shared_ptr<ReenumerateContext> context(new ReenumerateContext(1));
    again.SetContext(context);
    // The phase is changed through the local pointer and read through the operation, so this fails
    // if the operation had copied the context.
    context->SetPhase(2);
    EXPECT_TRUE(again.GetContext()->IsBottomUpPhase());
    // One owner is the local variable, the other the operation; pointers returned by GetContext
    // are gone by the end of their statement.
    EXPECT_EQ(context.use_count(), 2);

    // Setting another context releases the former one, which leaves the local variable as its
    // single owner.
    again.SetContext(GetDefaultReenumerateContext());
    EXPECT_EQ(context.use_count(), 1);
    EXPECT_EQ(again.GetContext()->GetPhase(), 1);
    EXPECT_FALSE(again.GetContext()->Has(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID));
}

TEST(ReenumerateContextTest, TextsAndPhase) {
    ReenumerateContext context(1);
    EXPECT_FALSE(context.IsBottomUpPhase());
    EXPECT_FALSE(context.Has(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID));
    EXPECT_EQ(context.GetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID), "");
    context.SetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, "MR:0");
    // A second text under one name replaces the first.
    context.SetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, "W:1");
    EXPECT_EQ(context.GetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID), "W:1");
    context.SetPhase(2);
    EXPECT_TRUE(context.IsBottomUpPhase());
}

// Refuses devices that are not widgets, then asks a second filter: the
// composition the operations' filters use.
class WidgetOnlyFilter : public Core::Filter {
public:
    // The second filter must not be empty, because apply dereferences it for each widget.
    explicit WidgetOnlyFilter(Common::shared_ptr<Core::Filter> then) : then_(then) {}
    // The cast also yields null for an empty device pointer, so that is refused like a device of
    // another class.
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (dynamic_cast<CoreTest::Widget*>(device.get()) == nullptr) {
            SetUnavailableReason(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
            SetUnavailableComment(verdict, "Only widgets.");
        }
        // The second verdict replaces the whole first one, so it may be fetched only while the
        // device is still available. Without this test a refusal's reason and comment would be
        // lost.
        if (verdict.available) {
            verdict = Core::Filter::Apply(*then_, device);
        }
        return verdict;
    }

private:
    Common::shared_ptr<Core::Filter> then_;
};

// Refuses whatever it is given and sets two reasons in a row, to show that the later one stays.
class RefuseFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override {
        Core::FilterReturn verdict;
        SetUnavailableReason(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_FIRST");
        SetUnavailableReason(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_SECOND");
        return verdict;
    }
};

TEST(FilterTest, VerdictsAndComposition) {
    Common::shared_ptr<Core::Device> widget(CoreTest::Widget::Make("1"));
    Common::shared_ptr<Core::Device> gadget(CoreTest::Gadget::Make("1"));

    NamedOperation operation("OPERATION_TEST");
    Common::shared_ptr<Core::Filter> defaultFilter = operation.GetFilter();
    // An operation without a filter of its own allows any class of device and adds no attributes
    // to the verdict.
    Core::FilterReturn allowed = Core::Filter::Apply(*defaultFilter, gadget);
    EXPECT_TRUE(allowed.available);
    EXPECT_TRUE(allowed.AttributesBegin() == allowed.AttributesEnd());

    Core::FilterReturn commented;
    // A comment alone does not refuse; it takes a reason to make a verdict unavailable.
    SetUnavailableComment(commented, "Just a remark.");
    EXPECT_TRUE(commented.available);
    EXPECT_EQ(commented.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT), "Just a remark.");

    RefuseFilter refuse;
    Core::FilterReturn refused = Core::Filter::Apply(refuse, widget);
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_SECOND");

    // For the gadget the chain stops at the class check, with NOT_SUPPORTED. The widget passes
    // that check, so the answer is the inner filter's SECOND.
    WidgetOnlyFilter composed{Common::shared_ptr<Core::Filter>(new RefuseFilter())};
    Core::FilterReturn first = Core::Filter::Apply(composed, gadget); // the first refusal wins
    EXPECT_FALSE(first.available);
    EXPECT_EQ(first.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    EXPECT_EQ(first.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT), "Only widgets.");
    Core::FilterReturn second = Core::Filter::Apply(composed, widget);
    EXPECT_FALSE(second.available);
    EXPECT_EQ(second.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_SECOND");
}

} // namespace
