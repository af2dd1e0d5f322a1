// Core::OperationReturn: the result of one operation, an attribute set whose
// ATTR_NAME_STATUS holds an ATTR_VALUE_STATUS_* text. Success means exactly
// ATTR_VALUE_STATUS_SUCCESS, which a default result carries. Failures travel
// in results, never as exceptions: assigning one result to another replaces
// every attribute, which is how an operation adopts the outcome of a step.
#pragma once

#include "core/attributes/attribute_publisher.h"
#include "core/attributes/attribute_source.h"
#include "foundation/convertible.h"

#include <string>

namespace Core {

class OperationReturn : public AttributePublisher,
                        public AttributeSource,
                        public Common::Convertible {
public:
    // ATTR_NAME_STATUS = ATTR_VALUE_STATUS_SUCCESS.
    OperationReturn();
    // ATTR_NAME_STATUS = the given text (also an empty one).
    explicit OperationReturn(const std::string& status);
    OperationReturn(const OperationReturn& other);
    OperationReturn& operator=(const OperationReturn& other);
    // Takes the other result's attributes; the other result is left empty.
    OperationReturn(OperationReturn&& other) noexcept;
    OperationReturn& operator=(OperationReturn&& other) noexcept;
    ~OperationReturn() override;

    // ATTR_NAME_STATUS reads exactly ATTR_VALUE_STATUS_SUCCESS.
    bool IsSuccess() const;
};

} // namespace Core
