// DiscoverStorageEnclosure (OPERATION_DISCOVER_STORAGE_ENCLOSURES): the
// storage enclosures an array controller reports box by box (bus parameters,
// opcode 0x65), and those found below the expanders of a CSMI host bus
// adapter's SAS topology. Enclosures under a controller that are not found
// again go with their sub-trees.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/shared_ptr.h"
#include "schema/visitors.h"
#include "sysmod/discovery/device_map.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Operations {

class DiscoverStorageEnclosure : public Schema::VisitorArrayController,
                                 public Schema::VisitorHostBusAdapter,
                                 public Core::DeviceOperation {
public:
    // Parent key -> node addresses (drives and SEPs) or own keys (expanders).
    typedef Common::map<std::string, Common::list<std::string>> KeyTable;

    DiscoverStorageEnclosure();
    ~DiscoverStorageEnclosure() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    // Identify (0x11) for bEnclosureCount, then at most 16 boxes sensed until
    // that many were present; every enclosure below the controller that was
    // not found again is removed, also after an identify failure.
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    // The CSMI topology walk, or a plain adapter's listed processors; always
    // successful.
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;

    // Senses one box and publishes its enclosure, or merges the box into the
    // enclosure of the same identity made earlier in this visit. True when
    // the box is present.
    static bool ProbeBox(Core::Device& controller, BMICDevice& bmic, unsigned char boxIndex,
                         unsigned char highByte, Common::list<std::string>& identities,
                         Core::DeviceFinder::DeviceList& notFoundAgain,
                         Common::shared_ptr<Core::Device> controllerShared);
    // The backplane controller's attributes from a bus-parameters reply of
    // `size` bytes.
    static void PublishBackplanePicAttributes(Core::Device& enclosure, const unsigned char* reply,
                                              std::size_t size);
    // The enclosure below one expander (made by the last SEP there that
    // answers INQUIRY), published to the adapter; then the expanders below,
    // one level deeper.
    static void SearchCsmiEnclosures(Core::Device& adapter,
                                     Interface::SysMod::ControllerDeviceMap& map,
                                     const std::string& expanderKey, const KeyTable& below,
                                     const KeyTable& children, unsigned level);

    // ATTR_NAME_MARKETING_NAME of a new enclosure, always set: the name of its
    // product id, else of its model key, else "Storage Enclosure".
    static void SetEnclosureModelName(Common::shared_ptr<Core::Device> enclosure);
};

// Array controllers: the controller-status filter's verdict; CSMI and plain
// host bus adapters: available; anything else not applicable.
class DiscoverStorageEnclosureFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
