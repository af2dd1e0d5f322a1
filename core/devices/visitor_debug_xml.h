// VisitorDebugXML: writes a device and everything below it as an XML-like
// text, for debugging. One element per device, named after its
// ATTR_NAME_TYPE text, holding in order: one <Attribute /> line per
// attribute (name order), one <Operation> per available operation with its
// capability description when it has one, one <UnavailableOperation/> line
// per refused operation, one <Association> per association naming its
// devices by unique id, then the children's elements.
//
// Texts in attribute values (and the device ids of associations) are
// escaped (& < > " '), since device texts come from hardware; element and
// attribute names are written as they stand. Every piece is one write to
// the stream. The visitor takes no lock: the caller holds the tree's.
#pragma once

#include "core/operations/operation_return.h"
#include "core/devices/visitor_device.h"
#include "foundation/output_stream.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {
class Capability;
class Device;
} // namespace Core

class VisitorDebugXML : public Core::VisitorDevice {
public:
    explicit VisitorDebugXML(Common::shared_ptr<Common::OutputStreamToFile> stream);
    ~VisitorDebugXML() override;

    // Writes the device's whole element, children included; success.
    Core::OperationReturn visit(Core::Device& device) override;

private:
    void Put(const std::string& piece);
    void PutCapability(Core::Capability& capability);

    Common::shared_ptr<Common::OutputStreamToFile> output;
};

// The text with &, <, >, " and ' replaced by their XML entities.
std::string EscapeXmlText(const std::string& text);
