// NamedValue: a text with an unsigned 64-bit value, held in lists
// (Common::list<NamedValue>; PushBack appends a copy).
#pragma once

#include "foundation/list.h"

#include <cstdint>
#include <string>

struct NamedValue {
    std::string text;
    std::uint64_t value = 0;
};

typedef Common::list<NamedValue> NamedValueList;
