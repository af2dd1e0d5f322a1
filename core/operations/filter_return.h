// Core::FilterReturn: a filter's verdict on one device. Available unless a
// refusal cleared the flag; a refusal names its reason in
// ATTR_NAME_UNAVAILABLE_REASON (an ATTR_VALUE_UNAVAILABLE_REASON_* text) and
// may explain it for people in ATTR_NAME_UNAVAILABLE_REASON_COMMENT.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_source.h"

namespace Core {

class FilterReturn : public AttributePublisher, public AttributeSource {
public:
    FilterReturn() : available(true) {}
    FilterReturn(const FilterReturn& other) = default;
    FilterReturn& operator=(const FilterReturn& other) = default;
    FilterReturn(FilterReturn&& other) = default;
    FilterReturn& operator=(FilterReturn&& other) = default;
    ~FilterReturn() override = default;

    bool available;
};

} // namespace Core

// Refuses: clears the available flag and sets ATTR_NAME_UNAVAILABLE_REASON to
// the reason (replacing an earlier one).
void SetUnavailableReason(Core::FilterReturn& verdict, const char* reason);
// Sets ATTR_NAME_UNAVAILABLE_REASON_COMMENT; the flag is left as it is.
void SetUnavailableComment(Core::FilterReturn& verdict, const char* comment);
