/*
 * Predicts what a run would flash without flashing anything. DecideFlashes first splits each
 * version line and gathers the versions of the products the package names, then lets PruneVersions
 * thin that set and marks the decisions whose version is still in it.
 */
#include "host/would_flash.h"

#include "component/enclosureflash/version_number.h"

#include <set>

namespace Host {

FlashOptions FlashOptionsOf(const CommandLine& line) {
    FlashOptions options;
    options.force = line.force;
    options.downgrade = line.downgrade;
    options.reflash = line.reflash;
    return options;
}

std::vector<FlashDecision> DecideFlashes(const std::vector<std::string>& versionLines,
                                         const Configuration& configuration, const FlashOptions& options) {
    std::vector<FlashDecision> decisions;
    bool updateApplies = false;
    std::set<float> versions;
    float configured = 0.0f;
    for (const std::string& line : versionLines) {
        FlashDecision decision;
        // The last separator splits the line, so "Box: A: 1.20" gives "Box: A" and "1.20"; a line
        // without one becomes a name with an empty version.
        const size_t colon = line.rfind(": ");
        decision.name = colon == std::string::npos ? line : line.substr(0, colon);
        decision.version = colon == std::string::npos ? std::string() : line.substr(colon + 2);
        decision.packageNames = PackageVersionOf(configuration, decision.name, decision.packageVersion);
        if (decision.packageNames) {
            // A device whose version is not known is one the component
            // reads as 0: below every package's.
            const float found = ParseVersionNumber(decision.version);
            // Overwritten for each product the package names, so the last one sets the version
            // PruneVersions weighs against, while updateApplies compares each product with its
            // own.
            configured = ParseVersionNumber(decision.packageVersion);
            updateApplies = updateApplies || VersionLess(found, configured);
            versions.insert(found);
        }
        decisions.push_back(decision);
    }
    if (!(updateApplies || options.force || options.downgrade || options.reflash)) {
        return decisions; // Install is not called
    }
    VersionSelection selection;
    selection.reflash = options.reflash;
    selection.downgrade = options.downgrade;
    selection.force = true; // Install forces every run it makes
    PruneVersions(versions, configured, versions.size() == 1, selection);
    for (FlashDecision& decision : decisions) {
        const float found = ParseVersionNumber(decision.version);
        for (float kept : versions) {
            // The packageNames test matters because an unnamed product may run the same version as
            // a kept one.
            decision.wouldFlash = decision.wouldFlash || (decision.packageNames && VersionsEqual(kept, found));
        }
    }
    return decisions;
}

} // namespace Host
