/*
 * Reads version texts into floats and prunes a set of them against a configured version. The set
 * lookups compare floats exactly, without the tolerance of VersionsEqual.
 */
#include "component/enclosureflash/version_number.h"

#include <cmath>

float ParseVersionNumber(const std::string& text) {
    std::string head = text.substr(0, 4);
    float value = 0.0f;
    bool dotSeen = false;
    int places = 0;
    for (char c : head) {
        if (c >= '0' && c <= '9') {
            value = value * 10.0f + static_cast<float>(c - '0');
            if (dotSeen) {
                ++places;
            }
        } else if (c == '.') {
            dotSeen = true;
        }
    }
    // Digits gather as a whole number and are scaled once, in double: "2.15" gives 215 with two
    // places, then 2.15.
    return static_cast<float>(static_cast<double>(value) / std::pow(10.0, places));
}

bool ReadsAsVersion(const std::string& text) {
    for (char c : text.substr(0, 4)) {
        if (c >= '0' && c <= '9') {
            return true;
        }
    }
    return false;
}

bool VersionsEqual(float a, float b) {
    float difference = a - b;
    return std::fabs(static_cast<double>(difference)) < 0.00001;
}

bool VersionLess(float a, float b) {
    return a < b && !VersionsEqual(a, b);
}

void PruneVersions(std::set<float>& versions, float configured, bool single, const VersionSelection& options) {
    std::set<float>::iterator found = versions.find(configured);
    if (options.reflash) {
        // A configured version that is missing makes found the end, so the range then covers the
        // whole set.
        if (single) {
            versions.erase(versions.begin(), found);
        }
    } else if (options.downgrade) {
        if (single) {
            versions.erase(versions.begin(), versions.upper_bound(configured));
        } else if (found != versions.end()) {
            // Guarded because erasing the end iterator is undefined.
            versions.erase(found);
        }
    } else if (!options.force) {
        versions.erase(versions.lower_bound(configured), versions.end());
    }
}
