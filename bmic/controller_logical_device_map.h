// The OS node addresses of a controller's logical drives, for one operation.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"

#include <string>

class ControllerLogicalDeviceMap {
public:
    typedef Common::map<unsigned short, std::string> LocalMap;

    // Loads the external logical devices and the local logical drives of the
    // controller through the OS layer (from its query cache when caching is
    // on for the controller).
    explicit ControllerLogicalDeviceMap(const std::string& controllerNodeAddress);

    // The position of the logical drive's node address. An absent number is
    // asked of the OS layer once (which adds a "BMIC:" address for a drive
    // the driver does not present); the result may still be End().
    LocalMap::iterator Find(unsigned short logicalDrive);
    LocalMap::iterator End() { return localDevices.End(); }

    const Common::list<std::string>& ExternalDevices() const { return externalDevices; }
    const LocalMap& LocalDevices() const { return localDevices; }

private:
    Common::list<std::string> externalDevices;
    LocalMap localDevices;
    std::string controllerNodeAddress;
};
