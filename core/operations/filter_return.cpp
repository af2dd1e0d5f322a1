/*
 * The two helpers are independent: a refusal with an explanation needs both calls, in either
 * order, because a comment alone does not clear the flag.
 */
#include "core/operations/filter_return.h"

#include "core/constants/names.h"
#include "foundation/pair.h"

#include <string>

void SetUnavailableReason(Core::FilterReturn& verdict, const char* reason) {
    verdict.available = false;
    verdict.SetAttribute(
        Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_UNAVAILABLE_REASON, reason));
}

void SetUnavailableComment(Core::FilterReturn& verdict, const char* comment) {
    verdict.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_UNAVAILABLE_REASON_COMMENT, comment));
}
