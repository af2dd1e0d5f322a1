/*
 * Answers whether a controller may be reported by looking its name up in one process-wide list and
 * reading the result according to a process-wide mask type. The two mask types handled give
 * opposite readings of the same list, so names and mask type have to be changed together: names
 * entered as permitted become the refused ones once the type is switched.
 */
#include "sysmod/identification/allowed_controllers.h"

#include "core/constants/names.h"

namespace Interface {
namespace SysMod {

ControllerNameList::ControllerNameList(std::uint8_t allowDuplicates)
    : items(), allowDuplicates(allowDuplicates) {}

// A linear scan in insertion order. On an empty list it returns the end position at once, which
// Contains takes as absent.
ControllerNameList::Items::const_iterator
ControllerNameList::FindNode(const std::string& text) const {
    Items::const_iterator it = items.Begin();
    for (; it != items.End(); ++it) {
        if (*it == text) {
            break;
        }
    }
    return it;
}

bool ControllerNameList::Contains(const std::string& text) const {
    return FindNode(text) != items.End();
}

bool ControllerNameList::Insert(const std::string& text) {
    if (allowDuplicates == 0 && Contains(text)) {
        return false;
    }
    items.PushBack(text);
    return true;
}

void ControllerNameList::Clear() {
    items.Clear();
}

namespace {

// Function-local so that they exist before any static initialiser can ask.
std::string& MaskType() {
    static std::string maskType = ATTR_VALUE_MASK_TYPE_DISABLED;
    return maskType;
}

} // namespace

ControllerNameList& AllowedControllerNames() {
    static ControllerNameList names(0);
    return names;
}

const std::string& GetAllowedControllerMaskType() {
    return MaskType();
}

void SetAllowedControllerMaskType(const std::string& maskType) {
    MaskType() = maskType;
}

bool IsControllerDiscoveryAllowed(const std::string& controllerName) {
    const std::string& maskType = MaskType();
    if (maskType == ATTR_VALUE_MASK_TYPE_ENABLED) {
        return AllowedControllerNames().Contains(controllerName);
    }
    if (maskType == ATTR_VALUE_MASK_TYPE_DISABLED) {
        return !AllowedControllerNames().Contains(controllerName);
    }
    return false;
}

} // namespace SysMod
} // namespace Interface
