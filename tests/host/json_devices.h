// The devices of the host's JSON document against the device lines the
// same run printed ("Devices the run acted on"): shared by the document's
// own tests and the fault sweep's judge.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace HostTest {

// The lines of the device list, in order, without their indent.
std::vector<std::string> DeviceLines(const std::string& out);

// The text of a JSON string; `otherwise` for null or any other value.
std::string TextOf(const nlohmann::json& value, const char* otherwise = "unknown");

// Where the document's devices do not say what the device lines say, one
// for one: "<kind> <product> (<place>...): <before> -> <after>, <outcome>",
// the outcome word against the line's ("possibly_changed" never beside
// "unchanged"), the cause within the line, the reboot a device waits for
// and their count. Empty when they agree.
std::string DevicesDisagree(const nlohmann::json& document, const std::string& out);

} // namespace HostTest
