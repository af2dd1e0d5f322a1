/*
 * The node address held by the SCSI base is the one source of identity here. The constructor
 * stores its device number as an attribute, while the key and the comparison read the address
 * again at each call. The key also depends on the parent chain and so can change when the device
 * is attached or detached; the comparison ignores the parent.
 */
#include "schema/external_array_controller.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/owner_keys.h"
#include "sysmod/node_address.h"

namespace Schema {

ExternalArrayController::ExternalArrayController(const std::string& nodeAddress)
    : ConcreteSCSIDevice(nodeAddress) {
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER));
    SetAttribute(Attribute(ATTR_NAME_DEVICE_NUMBER,
                           Common::NumberToString<unsigned int>(GetNodeAddressNumber())));
}

// The forwarding and registry bases start fresh; only the device part and the SCSI transport are
// built from the source.
ExternalArrayController::ExternalArrayController(const ExternalArrayController& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      DeviceOperationRegistry<ExternalArrayController>() {}

ExternalArrayController::~ExternalArrayController() = default;

bool ExternalArrayController::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // An empty pointer or a device of another class casts to null and compares as different.
    ExternalArrayController* external = dynamic_cast<ExternalArrayController*>(other.get());
    return external != nullptr &&
           Interface::SysMod::IsSameNode(external->ConcreteSCSIDevice::GetNodeAddress(),
                                         ConcreteSCSIDevice::GetNodeAddress());
}

std::string ExternalArrayController::GetKey() const {
    return OwningControllerKey(*this) + ",EAC:" +
           Common::NumberToString<unsigned int>(GetNodeAddressNumber());
}

void ExternalArrayController::AcceptOperation(Core::OperationReturn& result,
                                              Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorExternalArrayController>(*this, result, visitor);
}

Platform::WORD ExternalArrayController::GetNodeAddressNumber() const {
    return Interface::SysMod::GetNodeDeviceNumber(ConcreteSCSIDevice::GetNodeAddress());
}

} // namespace Schema
