// Writing the fields of a controller record at its byte offsets, and the
// countdown of failures scripted per key, for the simulated controller's
// record tables.
#pragma once

#include "platform/sim/bytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Platform {
namespace Sim {

// Copies at most `width` characters of the text into the record at the
// offset (the rest of the field keeps its bytes).
void PutRecordText(Bytes& record, size_t offset, size_t width, const std::string& text);
// Entry i of a list at offset + i x width (at most `entries` entries).
void PutRecordTexts(Bytes& record, size_t offset, size_t width, const std::vector<std::string>& texts,
                    size_t entries);
void PutRecordBytes(Bytes& record, size_t offset, const std::vector<uint8_t>& values, size_t entries);

// Counts down a failure scripted for the key (a negative count never runs
// out); true when this command fails.
template <class Key> bool TakeScriptedFailure(std::map<Key, int>& failures, const Key& key) {
    auto failing = failures.find(key);
    if (failing == failures.end() || failing->second == 0) {
        return false;
    }
    if (failing->second > 0) {
        --failing->second;
    }
    return true;
}

} // namespace Sim
} // namespace Platform
