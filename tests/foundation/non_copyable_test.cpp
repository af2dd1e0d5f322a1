/*
 * Pins the default text of a bare Convertible and, through compile-time traits, that NonCopyable
 * can be neither copy-constructed nor copy-assigned.
 */
#include "foundation/convertible.h"
#include "foundation/non_copyable.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(FoundationBases, ConvertibleIsEmptyTextAndNonCopyableRefusesCopies) {
    Common::Convertible value;
    EXPECT_EQ(value.ToString(), "");
    EXPECT_FALSE(std::is_copy_constructible<Common::NonCopyable>::value);
    EXPECT_FALSE(std::is_copy_assignable<Common::NonCopyable>::value);
}
