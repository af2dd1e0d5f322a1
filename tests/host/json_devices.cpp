/*
 * Checks that a run's printed device list and its JSON document tell the same story. The printed
 * text is cut down to its device lines, which are then paired by position with the entries of the
 * document's "devices" array. Each pair is compared field by field, and the complaints are
 * gathered into one text, where an empty result means agreement. The total of devices waiting for
 * a reboot is checked last, since it relies on every pair having agreed.
 */
#include "json_devices.h"

#include <algorithm>
#include <sstream>

namespace HostTest {

// Without the heading the result is empty. The list ends at the first line not indented by two
// spaces, so a blank line ends it too.
std::vector<std::string> DeviceLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line.rfind("Devices the run acted on", 0) == 0) {
            inList = true;
            // The heading itself is not indented, so falling through would end the list at once.
            continue;
        }
        if (inList && line.rfind("  ", 0) != 0) {
            break;
        }
        if (inList) {
            // Just two spaces are cut; deeper indentation stays in the line.
            lines.push_back(line.substr(2));
        }
    }
    return lines;
}

// Any value that is not a string, null included, gives the fallback instead of the exception get
// would throw.
std::string TextOf(const nlohmann::json& value, const char* otherwise) {
    return value.is_string() ? value.get<std::string>() : std::string(otherwise);
}

namespace {

// What one device says against its line; empty when they agree.
std::string DeviceDisagrees(const nlohmann::json& device, const std::string& line) {
    // The types are settled first because the get calls below throw on a value of another type.
    if (!device.is_object() || !device["kind"].is_string() || !device["product"].is_string() ||
        !device["place"].is_string() || !device["outcome"].is_string() || !device["reboot_required"].is_boolean()) {
        return "a device without its kind, product, place, outcome or reboot: " + device.dump();
    }
    std::string kind = device["kind"].get<std::string>();
    // The document joins words with underscores and the line with spaces: "a_b" is looked for as
    // "a b".
    std::replace(kind.begin(), kind.end(), '_', ' ');
    const std::string place = device["place"].get<std::string>();
    std::string wrong;
    // The prefix stops right after the place, without the closing bracket, so the line may add
    // more inside the brackets.
    if (line.rfind(kind + " " + device["product"].get<std::string>() + " (" + place, 0) != 0) {
        wrong += " another kind, product or place;";
    }
    const std::string before = TextOf(device["before"]);
    if (line.find("): " + before + " -> ") == std::string::npos) {
        wrong += " another version before;";
    }
    const size_t arrow = line.find(" -> ");
    // Searching from the arrow keeps a comma in the product or place from being taken for the one
    // before the outcome.
    const size_t comma = arrow == std::string::npos ? std::string::npos : line.find(", ", arrow);
    if (comma == std::string::npos) {
        return "a line with no \"<before> -> <after>, <outcome>\": " + line;
    }
    const std::string outcome = device["outcome"].get<std::string>();
    const std::string cause = TextOf(device["cause"], "");
    // The arrow with its spaces is 4 characters. In "a: 1.0 -> 1.2, updated" arrow is 6 and comma
    // 13, so 3 characters from 10 give "1.2".
    const std::string after = line.substr(arrow + 4, comma - arrow - 4);
    const std::string said = line.substr(comma + 2);
    if (outcome == "updated" || outcome == "downgraded") {
        // Only the start of the outcome text is compared, which leaves room for a cause or a
        // reboot note behind it.
        if (said.rfind(outcome, 0) != 0 || TextOf(device["after"]) != after) {
            wrong += " " + outcome + " with another line;";
        }
    } else if (outcome == "unchanged") {
        // The line prints the word "unchanged" where the document repeats the version: "1.0 ->
        // unchanged, not flashed" goes with before and after both "1.0".
        if (after != "unchanged" || device["after"] != device["before"] ||
            (said.rfind("not flashed", 0) != 0 && said.rfind("not fully read", 0) != 0)) {
            wrong += " unchanged with another line;";
        }
    } else if (outcome == "failed") {
        if (said.rfind("failed", 0) != 0 || device["after"] != device["before"]) {
            wrong += " failed with another line;";
        }
    } else if (outcome == "possibly_changed") {
        // Its image reached it, or may have: never "unchanged".
        if (after == "unchanged" || (said.rfind("failed (", 0) != 0 && said != "outcome not recorded")) {
            wrong += " possibly_changed with another line;";
        }
    } else {
        wrong += " an outcome no document gives;";
    }
    // The cause may stand anywhere after the comma; an empty one asks nothing of the line.
    if (!cause.empty() && said.find(cause) == std::string::npos) {
        wrong += " a cause the line does not give;";
    }
    // This works both ways: a flag without the phrase and a phrase without the flag are both
    // reported.
    if (device["reboot_required"].get<bool>() != (said.find("active after reboot") != std::string::npos)) {
        wrong += " another reboot;";
    }
    return wrong.empty() ? wrong : device.dump() + " against [" + line + "]:" + wrong;
}

} // namespace

std::string DevicesDisagree(const nlohmann::json& document, const std::string& out) {
    const std::vector<std::string> lines = DeviceLines(out);
    if (!document.is_object() || !document["devices"].is_array()) {
        return "the document has no list of devices\n";
    }
    const nlohmann::json& devices = document["devices"];
    // Equal counts keep the index below valid for both lists.
    if (devices.size() != lines.size()) {
        return std::to_string(devices.size()) + " devices in the document, " + std::to_string(lines.size()) +
               " device lines\n";
    }
    std::string wrong;
    int rebootRequired = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string said = DeviceDisagrees(devices[i], lines[i]);
        if (!said.empty()) {
            wrong += said + "\n";
        } else {
            rebootRequired += devices[i]["reboot_required"].get<bool>() ? 1 : 0;
        }
    }
    // Devices that disagree are not counted, so the total means something only when there are
    // none. A value that is not a number also compares unequal and is reported.
    if (wrong.empty() && document["reboot_required_devices"] != rebootRequired) {
        wrong += "reboot_required_devices " + document["reboot_required_devices"].dump() + ", " +
                 std::to_string(rebootRequired) + " devices wait for a reboot\n";
    }
    return wrong;
}

} // namespace HostTest
