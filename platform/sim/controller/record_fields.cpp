/*
 * Copies texts and bytes into fixed positions of a record, clipping what exceeds the width or the
 * entry count.
 */
#include "platform/sim/controller/record_fields.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

// No terminator is added, and the record must already reach the end of the field, since nothing
// here grows it.
void PutRecordText(Bytes& record, size_t offset, size_t width, const std::string& text) {
    std::memcpy(&record[offset], text.data(), std::min(width, text.size()));
}

void PutRecordTexts(Bytes& record, size_t offset, size_t width, const std::vector<std::string>& texts,
                    size_t entries) {
    for (size_t i = 0; i < texts.size() && i < entries; ++i) {
        PutRecordText(record, offset + width * i, width, texts[i]);
    }
}

void PutRecordBytes(Bytes& record, size_t offset, const std::vector<uint8_t>& values, size_t entries) {
    for (size_t i = 0; i < values.size() && i < entries; ++i) {
        record[offset + i] = values[i];
    }
}

} // namespace Sim
} // namespace Platform
