// What a run with the given options would flash, product by product, for the
// versions a run found ("-q" on a deployment system's dry run), weighed as
// the host and the component weigh them: the host calls Install only when an
// update applies (a device found runs below the package's version: install
// status 2) or an option widens what is flashed ("-f", "-g", "-e"); Install
// forces its run ("/f"), and the component's selection (PruneVersions) then
// keeps the versions the options allow, against the package's version of
// the last device found; a product the package names is flashed when its
// version is kept. The component weighs each controller's processors apart,
// against the version of the last enclosure it examined there; the host has
// only the versions the whole run found, so the two agree whenever the
// package gives its products one version, or each controller's processors
// end on the same product.
#pragma once

#include "host/host_options.h"
#include "host/host_setup.h"

#include <string>
#include <vector>

namespace Host {

struct FlashDecision {
    std::string name;           // the product, as the versions found name it
    std::string version;        // the version it runs; empty when the entry gave none
    bool packageNames = false;  // the package names the product
    std::string packageVersion; // its version there, when it does
    bool wouldFlash = false;
};

// The options of a command line that change what is flashed.
struct FlashOptions {
    bool force = false;
    bool downgrade = false;
    bool reflash = false;
};
FlashOptions FlashOptionsOf(const CommandLine& line);

// One decision per entry of `versionLines` ("<name>: <version>", as
// VersionLines gives them), in their order. Versions are compared as the
// component compares them (ParseVersionNumber, VersionLess, VersionsEqual).
std::vector<FlashDecision> DecideFlashes(const std::vector<std::string>& versionLines,
                                         const Configuration& configuration, const FlashOptions& options);

} // namespace Host
