// What a run with given options would flash, product by product, as the
// document of a query gives it ("package_version", "would_flash" of each
// entry of "versions_found"): the rule on a table of versions, and a query
// of each kind against the run with the same options that follows it.
#include "host_run.h"

#include "host/host_setup.h"
#include "host/would_flash.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kConfig[] =
    "<Devices>\n"
    "  <Device><Type>1</Type><Name>A</Name><File>a.bin</File><Version>2.0</Version></Device>\n"
    "  <Device><Type>1</Type><Name>B</Name><File>b.bin</File><Version>1.5</Version></Device>\n"
    "  <Device><Type>1</Type><Name>C</Name><File>c.bin</File><Version>1.10</Version></Device>\n"
    "  <Device><Type>1</Type><Name>C</Name><File>c2.bin</File><Version>1.9</Version></Device>\n"
    "  <Device><Type>0</Type><Name>any</Name><File>ctl.bin</File><Version>7.00</Version></Device>\n"
    "  <Device><Type>2</Type><Name>D</Name><File>d.bin</File><Version>9.00</Version></Device>\n"
    "</Devices>\n";

Host::FlashOptions Options(const char* letters) {
    Host::FlashOptions options;
    options.force = std::strchr(letters, 'f') != nullptr;
    options.downgrade = std::strchr(letters, 'g') != nullptr;
    options.reflash = std::strchr(letters, 'e') != nullptr;
    return options;
}

TEST(WouldFlash, TheVersionsFoundAreWeighedAsTheRunWeighsThem) {
    Host::Configuration configuration;
    ASSERT_EQ(Host::ReadConfiguration(kConfig, configuration), "");
    Host::Configuration noController;
    ASSERT_EQ(Host::ReadConfiguration(
                  "<Devices><Device><Type>1</Type><Name>A</Name><File>a</File><Version>2.0</Version></Device>"
                  "<Device><Type>2</Type><Name>D</Name><File>d</File><Version>9.00</Version></Device></Devices>",
                  noController),
              "");
    struct Row {
        const char* name;
        const Host::Configuration* configuration;
        std::vector<std::string> found;
        const char* options;
        std::vector<bool> flashed;
        std::vector<const char*> packageVersions; // "" for none
    } rows[] = {
        // 2.00 and 2.0 are one version: no update applies, Install is not
        // called; each option calls it, and the selection weighs them.
        {"equal", &configuration, {"A: 2.00"}, "", {false}, {"2.0"}},
        {"equal, -e", &configuration, {"A: 2.00"}, "e", {true}, {"2.0"}},
        {"equal, -f", &configuration, {"A: 2.00"}, "f", {true}, {"2.0"}},
        {"equal, -g", &configuration, {"A: 2.00"}, "g", {false}, {"2.0"}},
        // 1.40 is below 1.5: an update applies, and Install forces every
        // version found, the one at the package's too.
        {"one below", &configuration, {"A: 2.00", "B: 1.40"}, "", {true, true}, {"2.0", "1.5"}},
        {"one below, -e", &configuration, {"A: 2.00", "B: 1.40"}, "e", {true, true}, {"2.0", "1.5"}},
        // Several versions found: "-g" leaves out only the package's version.
        {"one below, -g", &configuration, {"B: 1.40", "A: 2.00"}, "g", {true, false}, {"1.5", "2.0"}},
        // One version found, all below the package's: "-e" keeps only the
        // package's version, which none runs.
        {"all below, -e", &configuration, {"B: 1.40"}, "e", {false}, {"1.5"}},
        // The newest entry of a name is the one read ("1.9"), not "1.10".
        {"the newest entry", &configuration, {"C: 1.90"}, "", {false}, {"1.9"}},
        {"above only", &configuration, {"C: 2.00"}, "", {false}, {"1.9"}},
        {"above only, -g", &configuration, {"C: 2.00"}, "g", {true}, {"1.9"}},
        {"above beside one below", &configuration, {"C: 2.00", "B: 1.00"}, "", {true, true}, {"1.9", "1.5"}},
        // A controller is weighed against bucket 0's entry.
        {"a controller below", &configuration, {"A: 2.00", "CTRL-9: 6.50"}, "", {true, true}, {"2.0", "7.00"}},
        {"a version the component reads as 0", &configuration, {"B: X.YZ"}, "", {true}, {"1.5"}},
        // A product the package does not name is never flashed; bucket 2 is
        // never read.
        {"not named", &noController, {"Z: 1.00", "D: 1.00", "A: 1.00"}, "f", {false, false, true}, {"", "", "2.0"}},
        {"nothing found", &configuration, {}, "f", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Host::FlashDecision> decisions =
            Host::DecideFlashes(row.found, *row.configuration, Options(row.options));
        ASSERT_EQ(decisions.size(), row.found.size());
        for (size_t i = 0; i < decisions.size(); ++i) {
            EXPECT_EQ(decisions[i].wouldFlash, row.flashed[i]) << row.found[i];
            EXPECT_EQ(decisions[i].packageNames, row.packageVersions[i][0] != '\0') << row.found[i];
            EXPECT_EQ(decisions[i].packageVersion, row.packageVersions[i]) << row.found[i];
        }
    }
}

// The products whose devices a run flashed (its device list's processors
// that are not left unchanged), from its document.
std::set<std::string> FlashedProducts(const nlohmann::json& document) {
    std::set<std::string> products;
    for (const auto& device : document["devices"]) {
        if (device["outcome"] != "unchanged") {
            products.insert(device["product"].get<std::string>());
        }
    }
    return products;
}

// A query's document says what the run with the same options then flashes,
// on a fresh machine and on one at the package's version, for each option.
TEST(WouldFlash, AQueryNamesWhatTheRunWithItsOptionsFlashes) {
    struct Row {
        const char* name;
        bool flashedBefore;
        std::vector<std::string> options;
        bool flashes;
    } rows[] = {
        {"fresh", false, {}, true},
        {"fresh, -e", false, {"-e"}, true},
        {"fresh, -g", false, {"-g"}, true},
        {"at the package's version", true, {}, false},
        {"at the package's version, -e", true, {"-e"}, true},
        {"at the package's version, -f", true, {"-f"}, true},
        {"at the package's version, -g", true, {"-g"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        if (row.flashedBefore) {
            ASSERT_EQ(folder.Run({}).exitCode, 3);
        }
        std::vector<std::string> query = row.options;
        query.insert(query.begin(), {"-q", "--json=query.json"});
        const HostRun queried = folder.Run(query);
        ASSERT_EQ(queried.exitCode, 0) << queried.out << queried.err;
        const nlohmann::json asked = nlohmann::json::parse(folder.Read("query.json"));
        std::set<std::string> predicted;
        ASSERT_EQ(asked["versions_found"].size(), 3u) << asked.dump(2);
        for (const auto& entry : asked["versions_found"]) {
            EXPECT_EQ(entry["package_version"], "2.00") << entry.dump();
            EXPECT_EQ(entry["would_flash"], row.flashes) << entry.dump();
            if (entry["would_flash"] == true) {
                predicted.insert(entry["name"].get<std::string>());
            }
        }
        std::vector<std::string> real = row.options;
        real.push_back("--json=run.json");
        const HostRun ran = folder.Run(real);
        if (row.flashes) {
            EXPECT_EQ(ran.exitCode, 3) << ran.out << ran.err;
        }
        EXPECT_EQ(FlashedProducts(nlohmann::json::parse(folder.Read("run.json"))), predicted);
    }
}

} // namespace
