// Reading the replies the controller information workers are handed, and
// publishing their answers.
//
// Every reply is a zero-filled buffer owned by the read; a field the buffer
// does not cover reads as 0 (texts as empty). Feature-record bytes count only
// inside the list's buffer.
#pragma once

#include "core/attribute_source.h"
#include "core/attribute_value.h"
#include "dictionary/received_record.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"
#include "platform/types.h"

#include <cstddef>
#include <string>

namespace Operations {
namespace ControllerInfo {
namespace Workers {

// A value field, 0 when the reply does not cover it.
template <class Record, class T>
T Value(const Common::copy_ptr<Record>& reply, const Dictionary::FieldAt<Record, T>& field) {
    Dictionary::ReceivedRecord<Record> record(reply.Bytes(),
                                              static_cast<std::size_t>(reply.ByteSize()));
    return record.ValueOr(field, T(0));
}

// The bytes of a byte or character array field; false (nothing copied) when
// the reply does not cover it.
template <class Record, class E, std::size_t N>
bool ArrayBytes(const Common::copy_ptr<Record>& reply,
                const Dictionary::FieldAt<Record, E[N]>& field, E (&out)[N]) {
    Dictionary::ReceivedRecord<Record> record(reply.Bytes(),
                                              static_cast<std::size_t>(reply.ByteSize()));
    return record.Read(field, out);
}

// A fixed-width text field up to its first NUL, never past the field.
template <class Record, class E, std::size_t N>
std::string FieldText(const Common::copy_ptr<Record>& reply,
                      const Dictionary::FieldAt<Record, E[N]>& field) {
    E bytes[N] = {};
    if (!ArrayBytes(reply, field, bytes)) {
        return std::string();
    }
    std::size_t length = 0;
    while (length < N && bytes[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// One record of the feature-page list: page and sub-page found, its
// wPageLength, and data byte k (record offset 4 + k), 0 outside the buffer.
class FoundFeatureRecord {
public:
    FoundFeatureRecord(const Common::copy_ptr<Dictionary::SENSE_FEATURE>& pages,
                       Platform::BYTE page, Platform::BYTE subPage);
    bool Found() const { return found; }
    Platform::WORD Length() const { return length; }
    Platform::BYTE Data(std::size_t k) const;

private:
    const Common::copy_ptr<Dictionary::SENSE_FEATURE>& pages;
    bool found;
    std::size_t offset;
    Platform::WORD length;
};

// dwEvenMoreControllerFlags when bit 20 of dwYetMoreControllerFlags is set and
// dwFixedStructureLength exceeds 268 (present = true); else 0.
Platform::DWORD EvenMoreControllerFlags(const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify,
                                        bool& present);

// bConfiguredLogicalDrives, or wExtendedLogicalUnitCount when that is 255.
Platform::WORD LogicalDriveCount(const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify);

// ATTR_NAME_X set to ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE (likewise
// _ENABLED / _DISABLED).
void SetTrueFalse(Core::AttributeSource& source, const std::string& name, bool value);
void SetEnabledDisabled(Core::AttributeSource& source, const std::string& name, bool value);
// Sets the value, replacing an earlier one, also when its text is empty.
void SetValue(Core::AttributeSource& source, const std::string& name,
              const Core::AttributeValue& value);
// Sets the value unless its text is empty (the attribute then stays as it was).
void SetValueIfNotEmpty(Core::AttributeSource& source, const std::string& name,
                        const Core::AttributeValue& value);

} // namespace Workers
} // namespace ControllerInfo
} // namespace Operations
