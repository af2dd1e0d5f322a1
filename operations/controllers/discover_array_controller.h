// Array controller discovery: puts every array controller the OS layer lists
// under the root, a Schema::ArrayController for one that answers its
// identify command and a Schema::FailedArrayController (with the reason in
// ATTR_NAME_STATUS) for one the OS reports failed or that does not answer.
// Adapters whose PCI ids name no controller, or whose name the
// allowed-controller list refuses, give no device. The result is always
// ATTR_VALUE_STATUS_SUCCESS.
#pragma once

#include "core/operations/device_operation.h"
#include "core/devices/mod_root.h"
#include "dictionary/records.h"
#include "foundation/copy_ptr.h"

#include <string>

namespace Operations {

class DiscoverArrayController : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    DiscoverArrayController();
    ~DiscoverArrayController() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& root) override;
};

} // namespace Operations

// Visit order of two adapters: field 5 ("UNKNOWN" read as "S:0") compared
// byte by byte.
bool AdapterSlotLess(const std::string& a, const std::string& b);

// The four sRAMFirmwareRev characters (up to a NUL); on the DKV_HALDRIM
// family a trimmed text of exactly four characters c0 c1 c2 c3 becomes
// c0 (left out when "0") c1 "." c2 c3.
std::string FormatControllerFirmwareVersion(
    const std::string& controllerName,
    const Common::copy_ptr<Dictionary::IDENTIFY_CONTROLLER>& identify);

// The decimal zlib CRC-32 (initial 0) over 256 bytes holding, zero-padded,
// at most 255 characters of trimmed slot ":" PCI location ":" instance id.
std::string ControllerIdentityText(const std::string& slot, const std::string& pciLocation,
                                   const std::string& instanceId);
