// The "%f" text of a float (six decimals), as perform times and command
// timing lines print it.
#pragma once

#include <string>

std::string FormatFloat(float value);
