// Firmware version numbers of the flash engine: 32-bit floats read from the
// first four characters of a version text, equal within 0.00001.
#pragma once

#include <string>

// Reads the first four characters (all of a shorter text; the empty text
// gives 0): decimal digits build the value, the first "." starts the decimal
// places, and each digit after it is one decimal place. Other characters, a
// second "." included, are skipped wherever they stand, so "2.1a" gives 2.1,
// "x1.2" 1.2 and "10.05" (read as "10.0") 10.0.
float ParseVersionNumber(const std::string& text);
// Whether those four characters hold a digit: a text without one ("X.YZ")
// cannot be read as a version at all (it reads as 0).
bool ReadsAsVersion(const std::string& text);

// |a - b| (difference in single precision) below 0.00001.
bool VersionsEqual(float a, float b);
// a < b and not VersionsEqual(a, b).
bool VersionLess(float a, float b);
