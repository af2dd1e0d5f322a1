/*
 * Serializes a device tree depth first into a stream, as nested tags. The visit method handles one
 * device, then calls itself for each child before writing the closing tag, so a child's element
 * lies inside its parent's. Operations are asked for a capability description on the way, and
 * PutCapability recurses through that description in the same manner. All output passes through
 * Put, which holds the single check for a missing stream.
 */
#include "core/devices/visitor_debug_xml.h"

#include "core/attributes/capability.h"
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/operations/device_operation.h"

namespace {

const char kQuote[] = "\"";
const char kNewline[] = "\n";

} // namespace

// Works in one pass over the input, so the ampersands it inserts are not escaped again: a<b
// becomes a&lt;b. Input that already holds an entity is treated as plain text, so &lt; becomes
// &amp;lt;.
std::string EscapeXmlText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += text[i];
            break;
        }
    }
    return escaped;
}

VisitorDebugXML::VisitorDebugXML(Common::shared_ptr<Common::OutputStreamToFile> stream)
    : output(stream) {}

VisitorDebugXML::~VisitorDebugXML() = default;

// With a null stream each piece is dropped here, yet the walk still runs in full, including the
// CreateCapability calls. Empty pieces cause no write.
void VisitorDebugXML::Put(const std::string& piece) {
    if (output && !piece.empty()) {
        output->Write(piece);
    }
}

Core::OperationReturn VisitorDebugXML::visit(Core::Device& device) {
    std::string type = device.GetAttributeText(ATTR_NAME_TYPE);
    Put("<");
    Put(type);
    Put(">");
    Put(kNewline);

    for (Core::AttributeSource::iterator it = device.AttributesBegin();
         it != device.AttributesEnd(); ++it) {
        Put("<Attribute ");
        Put(it->first);
        Put("=");
        Put(kQuote);
        Put(EscapeXmlText(it->second.ToString()));
        Put(kQuote);
        Put(" />");
        Put(kNewline);
    }

    // One share serves the whole loop; each operation receives it to describe itself for this
    // device.
    Common::shared_ptr<Core::Device> self = device.GetSharedThis();
    for (Core::Device::OperationList::iterator it = device.OperationsBegin();
         it != device.OperationsEnd(); ++it) {
        Common::shared_ptr<Core::Capability> capability = (*it)->CreateCapability(self);
        Put("<Operation Name=");
        Put(kQuote);
        Put(EscapeXmlText((*it)->GetName()));
        Put(kQuote);
        Put(">");
        // A null capability, or one without instances, leaves the Operation element empty; the
        // capability's own attributes are then not written either.
        if (capability && capability->InstancesBegin() != capability->InstancesEnd()) {
            PutCapability(*capability);
        }
        Put("</Operation>");
        Put(kNewline);
    }

    for (Core::Device::UnavailableOperationList::iterator it = device.UnavailableOperationsBegin();
         it != device.UnavailableOperationsEnd(); ++it) {
        Put("<UnavailableOperation ");
        // A null record still yields an element, <UnavailableOperation />, so the number of
        // elements matches the list.
        if (*it) {
            for (Core::AttributeSource::iterator attribute = (*it)->AttributesBegin();
                 attribute != (*it)->AttributesEnd(); ++attribute) {
                Put(" ");
                Put(attribute->first);
                Put("=");
                Put(kQuote);
                Put(EscapeXmlText(attribute->second.ToString()));
                Put(kQuote);
            }
        }
        Put("/>");
        Put(kNewline);
    }

    for (Core::Device::AssociationList::iterator it = device.AssociationsBegin();
         it != device.AssociationsEnd(); ++it) {
        Put("<Association name=");
        Put(kQuote);
        Put(EscapeXmlText((*it)->GetName()));
        Put(kQuote);
        Put(">");
        // Members are named by id and not visited; only children are descended into, so an
        // association pointing back up the tree cannot cause endless recursion.
        for (Core::DeviceSubscriber::DeviceList::iterator member = (*it)->DevicesBegin();
             member != (*it)->DevicesEnd(); ++member) {
            Put("<device ");
            Put(ATTR_NAME_UNIQUE_ID);
            Put("=");
            Put(kQuote);
            Put(EscapeXmlText((*member)->GetAttributeText(ATTR_NAME_UNIQUE_ID)));
            Put(kQuote);
            Put(" />");
            Put(kNewline);
        }
        Put("</Association>");
        Put(kNewline);
    }

    for (Core::Device::ChildIterator it = device.ChildrenBegin(); it != device.ChildrenEnd();
         ++it) {
        // The local share keeps the child alive during its visit. The iterator stays in use across
        // the recursion, so the child list must not change meanwhile.
        Common::shared_ptr<Core::Device> child = *it;
        visit(*child);
    }

    Put("</");
    Put(device.GetAttributeText(ATTR_NAME_TYPE));
    Put(">");
    Put(kNewline);
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

// Recurses through nested instances, skipping null ones. Unlike the top-level check in visit, a
// nested capability without instances is still written, with its attributes and an empty body.
void VisitorDebugXML::PutCapability(Core::Capability& capability) {
    std::string name = capability.GetCapabilityName();
    Put("<");
    Put(name);
    for (Core::AttributeSource::iterator it = capability.AttributesBegin();
         it != capability.AttributesEnd(); ++it) {
        Put(" ");
        Put(it->first);
        Put("=");
        Put(kQuote);
        Put(EscapeXmlText(it->second.ToString()));
        Put(kQuote);
    }
    Put(">");
    Put(kNewline);
    for (Core::Capability::CapabilityList::iterator it = capability.InstancesBegin();
         it != capability.InstancesEnd(); ++it) {
        if (*it) {
            PutCapability(**it);
        }
    }
    Put("</");
    Put(name);
    Put(">");
    Put(kNewline);
}
