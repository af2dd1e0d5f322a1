// The identify-physical-drive record (opcode 0x15) by field name, so a
// machine description can write any field the physical drive read
// interprets: one row per field with its byte offset and width.
//
// A number field is written little-endian in its width; a text field takes
// at most its width in characters (the rest keeps its bytes); a byte-array
// field takes hex digits, at most its width in bytes.
#pragma once

#include "platform/sim/bytes.h"

#include <cstddef>
#include <string>

namespace Platform {
namespace Sim {

enum class DriveFieldKind { Number, Text, HexBytes };

struct DriveRecordField {
    const char* name;
    size_t offset;
    size_t width;
    DriveFieldKind kind;
};

// The rows, in record order; `count` receives their number.
const DriveRecordField* DriveRecordFields(size_t& count);

// Writes the named field of a 2,560-byte record; false with a reason for an
// unknown name, a short record or a value that does not fit the field.
bool SetDriveRecordField(Bytes& record, const std::string& name, const std::string& value,
                         std::string& error);

} // namespace Sim
} // namespace Platform
