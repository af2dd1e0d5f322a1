// What the workers for backup power, I2C/MCTP, parameters, power modes and
// the subsystem block add to the readers' shared inputs
// (controller_info_inputs.h): byte-array and text fields, enabled/disabled
// values and typed values.
#pragma once

#include "core/attributes/attribute_source.h"
#include "core/attributes/attribute_value.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/controller_info_inputs.h"

#include <cstddef>
#include <string>

namespace Operations {
namespace ControllerInfo {
namespace Workers {

// The bytes of a byte or character array field; false (nothing copied) when
// the reply does not cover it.
template <class Record, class E, std::size_t N>
bool ArrayBytes(const Common::copy_ptr<Record>& reply,
                const Dictionary::FieldAt<Record, E[N]>& field, E (&out)[N]) {
    Dictionary::ReceivedRecord<Record> record(reply.Bytes(),
                                              static_cast<std::size_t>(reply.ByteSize()));
    return record.Read(field, out);
}

// A fixed-width text field up to its first NUL, never past the field; empty
// when the reply does not cover it.
template <class Record, class E, std::size_t N>
std::string FieldText(const Common::copy_ptr<Record>& reply,
                      const Dictionary::FieldAt<Record, E[N]>& field) {
    E bytes[N] = {};
    if (!ArrayBytes(reply, field, bytes)) {
        return std::string();
    }
    return Common::CopyBoundedText(bytes, N);
}

// ATTR_NAME_X set to ATTR_VALUE_X_ENABLED or ATTR_VALUE_X_DISABLED.
void PublishEnabled(Core::AttributeSource& source, const std::string& name, bool enabled);

} // namespace Workers
} // namespace ControllerInfo
} // namespace Operations
