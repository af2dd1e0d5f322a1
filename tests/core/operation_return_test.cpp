/*
 * Checks how an operation's result behaves as a set of named attributes: when it counts as a
 * success, what assignment and nesting do to the set, and how an argument error is written into
 * it. The tests build results in memory, change them by attribute name and read them back the same
 * way, so they need no device. Table-driven cases print their label on failure, which tells the
 * rows of a loop apart.
 */
#include "core/operations/operation_return.h"

#include "core/operations/argument_error.h"
#include "core/constants/names.h"
#include "foundation/list.h"
#include "foundation/pair.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Core::AttributeValue;
using Core::OperationReturn;
typedef Common::pair<std::string, AttributeValue> Attribute;

TEST(OperationReturnTest, SuccessMeansExactlyTheSuccessStatus) {
    EXPECT_TRUE(OperationReturn().IsSuccess());
    EXPECT_EQ(OperationReturn().GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_TRUE(OperationReturn(ATTR_VALUE_STATUS_SUCCESS).IsSuccess());

    // Near misses of the success text. A comparison that trimmed blanks, ignored case or took an
    // empty text for success would let one of these rows through.
    struct Case {
        const char* what;
        AttributeValue status;
    } failures[] = {
        {"another status", AttributeValue(ATTR_VALUE_STATUS_FAILURE)},
        {"trailing blank", AttributeValue("ATTR_VALUE_STATUS_SUCCESS ")},
        {"lower case", AttributeValue("attr_value_status_success")},
        {"empty", AttributeValue("")},
    };
    for (const auto& c : failures) {
        OperationReturn result;
        result.SetAttribute(Attribute(ATTR_NAME_STATUS, c.status));
        EXPECT_FALSE(result.IsSuccess()) << c.what;
    }

    // A result without a status must not fall back to the success that a default-made one starts
    // with.
    OperationReturn noStatus;
    noStatus.RemoveAttribute(ATTR_NAME_STATUS);
    EXPECT_FALSE(noStatus.IsSuccess());

    // The braces matter: with parentheses this line would declare a function. A status given as
    // empty is stored as empty, not replaced by the default success.
    OperationReturn emptyStatus{std::string()};
    EXPECT_TRUE(emptyStatus.HasAttribute(ATTR_NAME_STATUS));
    EXPECT_FALSE(emptyStatus.IsSuccess());
}

TEST(OperationReturnTest, AssignmentReplacesEveryAttribute) {
    OperationReturn outer;
    // Present in the target alone, so it tells replacing from merging: after the assignment it has
    // to be gone.
    outer.SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "outer only"));
    OperationReturn step(ATTR_VALUE_STATUS_FAILURE);
    step.SetAttribute(Attribute(ATTR_NAME_SCSI_STATUS, "2"));

    outer = step;
    EXPECT_FALSE(outer.IsSuccess());
    EXPECT_EQ(outer.GetAttributeText(ATTR_NAME_SCSI_STATUS), "2");
    EXPECT_FALSE(outer.HasAttribute(ATTR_NAME_SERIAL_NUMBER));

    // Self-assignment through a second name. An assignment that cleared its target before copying
    // would lose both attributes here.
    OperationReturn& alias = outer;
    outer = alias;
    EXPECT_EQ(outer.GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(outer.GetAttributeText(ATTR_NAME_SCSI_STATUS), "2");
}

TEST(OperationReturnTest, NestedResultsReadBackInOrder) {
    Common::list<OperationReturn> steps;
    steps.PushBack(OperationReturn());
    steps.PushBack(OperationReturn(ATTR_VALUE_STATUS_FAILURE));
    OperationReturn result;
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, AttributeValue(steps)));

    Common::list<OperationReturn> back =
        result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST).Get<Common::list<OperationReturn>>();
    // Stops the test on a short list, before the iterators below are dereferenced. The second
    // element has to be the failure, which checks the order as well as the count.
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_TRUE(back.Begin()->IsSuccess());
    EXPECT_EQ((++back.Begin())->GetAttributeText(ATTR_NAME_STATUS), ATTR_VALUE_STATUS_FAILURE);

    // Asking for a list where a text is stored gives an empty list, so a reader can loop over the
    // outcome without checking the type first.
    result.SetAttribute(Attribute(ATTR_NAME_OPERATION_RETURN_LIST, "a text"));
    EXPECT_TRUE(result.GetAttribute(ATTR_NAME_OPERATION_RETURN_LIST)
                    .Get<Common::list<OperationReturn>>()
                    .empty());
}

TEST(ArgumentErrorTest, MarksStatusAndArgumentNameUnlessEmpty) {
    struct Case {
        const char* what;
        const char* status;
        const char* argument;
        const char* priorArgument; // null: none
        std::string expectStatus;
        const char* expectArgument; // null: absent
    } cases[] = {
        {"missing", ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE"},
        {"invalid replaces an earlier name", ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         "ATTR_NAME_BUFFER_SIZE", "ATTR_NAME_UNIQUE_ID", ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         "ATTR_NAME_BUFFER_SIZE"},
        {"empty name sets only the status", ATTR_VALUE_STATUS_ARGUMENT_MISSING, "", nullptr,
         ATTR_VALUE_STATUS_ARGUMENT_MISSING, nullptr},
        {"empty name keeps an earlier name", ATTR_VALUE_STATUS_ARGUMENT_MISSING, "",
         "ATTR_NAME_UNIQUE_ID", ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_UNIQUE_ID"},
        {"empty status keeps the status", "", "ATTR_NAME_BUFFER_SIZE", nullptr,
         ATTR_VALUE_STATUS_SUCCESS, "ATTR_NAME_BUFFER_SIZE"},
        {"null texts change nothing", nullptr, nullptr, nullptr, ATTR_VALUE_STATUS_SUCCESS,
         nullptr},
    };
    for (const auto& c : cases) {
        OperationReturn result;
        // A bystander attribute: reporting an error may touch the status and the argument name but
        // must leave the rest of the set alone.
        result.SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, "untouched"));
        if (c.priorArgument != nullptr) {
            result.SetAttribute(Attribute(ATTR_NAME_ARGUMENT_NAME, c.priorArgument));
        }
        // The result still has its default success status at this point, so the rows that expect
        // success show that an empty or null status was not written.
        ReportArgumentError(c.status, c.argument, result);
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS), c.expectStatus) << c.what;
        // A null expectation means the attribute must not exist at all, which is stricter than
        // reading back an empty text.
        if (c.expectArgument == nullptr) {
            EXPECT_FALSE(result.HasAttribute(ATTR_NAME_ARGUMENT_NAME)) << c.what;
        } else {
            EXPECT_EQ(result.GetAttributeText(ATTR_NAME_ARGUMENT_NAME), c.expectArgument) << c.what;
        }
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "untouched") << c.what;
    }
}

} // namespace
