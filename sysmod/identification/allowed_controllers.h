// The allowed-controller list: which controllers discovery may report.
//
// A mask type and a list of controller-name constants. With mask type
// "ATTR_VALUE_MASK_TYPE_ENABLED" the names are the only controllers allowed;
// with "ATTR_VALUE_MASK_TYPE_DISABLED" they are the controllers refused; any
// other mask type refuses every controller. At library start the mask type is
// "ATTR_VALUE_MASK_TYPE_DISABLED" with no names: everything is allowed.
//
// The write operation for allowed-controller discovery is the only writer: it
// sets the mask type, clears the names and inserts the new ones. No lock:
// the writer runs inside a perform, the check inside discovery, never at the
// same time.
#pragma once

#include "foundation/list.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// A small collection of texts in insertion order; with the allow-duplicates
// flag 0 a text already present is not added again. Not safe for concurrent
// use.
class ControllerNameList {
public:
    typedef Common::list<std::string> Items;

    explicit ControllerNameList(std::uint8_t allowDuplicates);

    // True when an item has the same length and bytes (case matters).
    bool Contains(const std::string& text) const;

    // Appends a copy unless duplicates are refused and the text is present;
    // returns whether it was appended.
    bool Insert(const std::string& text);

    // Removes every item.
    void Clear();

    // The first item equal to the text, or the end position.
    Items::const_iterator FindNode(const std::string& text) const;

    const Items& GetItems() const { return items; }

private:
    Items items;
    std::uint8_t allowDuplicates;
};

// Whether discovery may report the controller of this name.
bool IsControllerDiscoveryAllowed(const std::string& controllerName);

// The mask type text, as the writer stored it.
const std::string& GetAllowedControllerMaskType();
void SetAllowedControllerMaskType(const std::string& maskType);

// The process-wide name list (duplicates refused).
ControllerNameList& AllowedControllerNames();

} // namespace SysMod
} // namespace Interface
