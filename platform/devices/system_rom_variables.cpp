/*
 * Keeps named byte contents in one process-wide map and answers reads from it. Supplying, reading
 * and clearing each hold the map's mutex throughout, so a read never sees contents half replaced.
 */
#include "platform/devices/system_rom_variables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace Platform {

namespace {

struct SuppliedVariables {
    std::mutex lock;
    std::map<std::string, std::vector<BYTE>> contents;
};

SuppliedVariables& Supplied() {
    static SuppliedVariables variables;
    return variables;
}

} // namespace

bool ReadSystemRomVariable(const std::string& name, BYTE* buffer, DWORD& size) {
    SuppliedVariables& variables = Supplied();
    std::lock_guard<std::mutex> hold(variables.lock);
    auto found = variables.contents.find(name);
    if (found == variables.contents.end() || buffer == nullptr) {
        size = 0;
        return false;
    }
    // `size` comes in as the buffer's capacity and leaves as the bytes copied: 10 stored bytes
    // read with size 4 give 4 bytes, and the answer is still true.
    DWORD count = static_cast<DWORD>(std::min<size_t>(found->second.size(), size));
    if (count != 0) {
        std::memcpy(buffer, found->second.data(), count);
    }
    size = count;
    return true;
}

void SupplySystemRomVariable(const std::string& name, const std::vector<BYTE>& contents) {
    SuppliedVariables& variables = Supplied();
    std::lock_guard<std::mutex> hold(variables.lock);
    variables.contents[name] = contents;
}

void ClearSystemRomVariables() {
    SuppliedVariables& variables = Supplied();
    std::lock_guard<std::mutex> hold(variables.lock);
    variables.contents.clear();
}

} // namespace Platform
