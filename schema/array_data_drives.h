// The data-drive map of an array (the union of its logical drives' drive
// assignment maps), as the readers above an array see it. The array class
// implements it; the controller drive counts take an array's data-drive
// count from it.
#pragma once

#include "bmic/drive_map.h"

namespace Schema {

class ArrayDataDrives {
public:
    virtual ~ArrayDataDrives() = default;
    virtual const DriveMap& GetDataDriveMap() const = 0;
};

} // namespace Schema
