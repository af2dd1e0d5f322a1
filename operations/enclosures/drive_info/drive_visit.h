// The working state of one physical drive information read, shared by its
// steps, and the small setters and controller tests they use.
//
// Every field is read from the identify-physical-drive record through
// DriveFields: a field the buffer does not wholly hold reads as 0 (a text as
// empty), so no step reads past what arrived. Controller attributes are read
// through the helpers below, which answer "absent" for a missing controller:
// a drive without an owning controller or array controller reads every
// controller attribute as absent.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/devices/device.h"
#include "dictionary/records.h"
#include "foundation/shared_ptr.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace DriveInfo {

namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;
typedef ControllerInfo::ReplyFields<Dictionary::PHYSICAL_DRIVE_STATUS> DriveFields;

struct DriveVisit {
    DriveVisit(Schema::PhysicalDrive& drive, const PhysicalDriveRecord& record)
        : drive(drive), record(record), fields(this->record) {}
    DriveVisit(const DriveVisit&) = delete;
    DriveVisit& operator=(const DriveVisit&) = delete;

    Schema::PhysicalDrive& drive;
    Common::shared_ptr<Core::Device> owningController;
    Common::shared_ptr<Core::Device> arrayController;
    bool largeDrives = false;
    PhysicalDriveRecord record;
    DriveFields fields; // reads `record`
    bool identified = false;
    std::string interfaceText;
    std::string smrText;
    std::uint64_t totalBlocks = 0;
    bool eraseRunning = false;
};

// Sets the attribute unless the value's text is empty.
void SetIfNotEmpty(Core::Device& device, const std::string& name, const Core::AttributeValue& value);
// Sets the attribute, also to an empty text.
void SetDirect(Core::Device& device, const std::string& name, const Core::AttributeValue& value);
// ATTR_NAME_X gets ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE.
void SetBoolean(Core::Device& device, const std::string& name, bool value);

// The controller attribute's text; empty when the controller or the
// attribute is absent.
std::string ControllerText(const Common::shared_ptr<Core::Device>& controller,
                           const std::string& name);
// The attribute exists and equals the text.
bool ControllerEquals(const Common::shared_ptr<Core::Device>& controller, const std::string& name,
                      const std::string& text);
// The attribute exists and holds its _TRUE value.
bool ControllerTrue(const Common::shared_ptr<Core::Device>& controller, const std::string& name);

// A field of `width` characters at the offset, up to its first NUL and
// trimmed of white space at both ends.
std::string TrimmedText(const DriveFields& fields, std::size_t offset, std::size_t width);

} // namespace DriveInfo
} // namespace Operations
