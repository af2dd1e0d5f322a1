#include "core/attributes/format_float.h"

#include <cstdio>

std::string FormatFloat(float value) {
    // Every float fits: the largest prints as 39 digits and six decimals.
    char buffer[153] = {};
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
    return std::string(buffer);
}
