// Firmware version numbers of the flash engine: 32-bit floats read from the
// first four characters of a version text, equal within 0.00001.
#pragma once

#include <set>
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

// Which of the processors' versions a flash selects: the options of the run
// ("-e" reflash, "-g" downgrade, "/f" force; the first given of them, in that
// order, decides) prune `versions` (the versions found) against the
// package's `configured` one; `single` tells that one version was found.
//   reflash:   one version found, every version below the configured one
//              goes (and every one when the configured version was not
//              found); several found, none goes;
//   downgrade: one version found, the configured one and every one below
//              it go; several found, the configured one goes;
//   force:     none goes;
//   none:      the configured version and every one above it go.
struct VersionSelection {
    bool reflash = false;
    bool downgrade = false;
    bool force = false;
};
void PruneVersions(std::set<float>& versions, float configured, bool single, const VersionSelection& options);
