// What the logical-drive read's steps share: bounded reads of reply fields
// (a field past the bytes received reads 0) and the attribute writes.
#pragma once

#include "bmic/drive_array_views.h"
#include "core/attributes/attribute_value.h"
#include "core/devices/device.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Operations {
namespace LogicalDriveInfo {

template <class T>
std::uint64_t Field(const Common::copy_ptr<T>& reply, std::size_t offset, std::size_t width) {
    return DriveArrayLayout::ReadInside(reply.Bytes(), reply.ByteSize(), offset,
                                        static_cast<unsigned>(width));
}

// The value of Structure::field in the reply.
#define VASK_REPLY(reply, Structure, field)                                                     \
    ::Operations::LogicalDriveInfo::Field(reply, offsetof(Dictionary::Structure, field),         \
                                          sizeof(Dictionary::Structure::field))

// Copies count bytes at offset, zeros where the reply ends.
template <class T>
void CopyField(const Common::copy_ptr<T>& reply, std::size_t offset, std::size_t count,
               unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned char>(Field(reply, offset + i, 1));
    }
}

// Set-if-not-empty with the flag false.
void Set(Core::Device& device, const char* name, const Core::AttributeValue& value);
// TRUE or FALSE constant named after the attribute (name with "NAME" read as
// "VALUE", and "_TRUE" or "_FALSE" appended).
void SetFlag(Core::Device& device, const char* name, bool on);
void Remove(Core::Device& device, const char* name);

// The controller's attribute text; empty without a controller.
std::string Text(const Common::shared_ptr<Core::Device>& device, const char* name);
bool Equals(const Common::shared_ptr<Core::Device>& device, const char* name, const char* text);
bool Has(const Common::shared_ptr<Core::Device>& device, const char* name);

} // namespace LogicalDriveInfo
} // namespace Operations
