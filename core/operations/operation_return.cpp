/*
 * Both value constructors set the status attribute at once, so a new result carries a status
 * before an operation touches it. Copies and moves pass the attributes through the AttributeSource
 * base.
 */
#include "core/operations/operation_return.h"

#include "core/constants/names.h"
#include "foundation/pair.h"

#include <utility>

namespace Core {

OperationReturn::OperationReturn() {
    SetAttributeMoved(
        Common::pair<std::string, AttributeValue>(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS));
}

OperationReturn::OperationReturn(const std::string& status) {
    SetAttributeMoved(Common::pair<std::string, AttributeValue>(ATTR_NAME_STATUS, status));
}

OperationReturn::OperationReturn(const OperationReturn& other)
    : AttributePublisher(other), AttributeSource(other), Common::Convertible(other) {}

// Only the AttributeSource part is assigned; the other two bases keep their state.
OperationReturn& OperationReturn::operator=(const OperationReturn& other) {
    AttributeSource::operator=(other);
    return *this;
}

// Only AttributeSource is moved from. The other two bases receive the source as an lvalue and are
// therefore copied.
OperationReturn::OperationReturn(OperationReturn&& other) noexcept
    : AttributePublisher(other), AttributeSource(std::move(other)), Common::Convertible(other) {}

OperationReturn& OperationReturn::operator=(OperationReturn&& other) noexcept {
    AttributeSource::operator=(std::move(other));
    return *this;
}

OperationReturn::~OperationReturn() = default;

bool OperationReturn::IsSuccess() const {
    return GetAttributeText(ATTR_NAME_STATUS) == ATTR_VALUE_STATUS_SUCCESS;
}

} // namespace Core
