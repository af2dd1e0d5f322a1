/*
 * Translates the connection fields of a drive's identify data into attributes on the drive:
 * connector and port modes, port, box and bay, the list of redundant paths, and a summary path
 * status. Each publisher takes the same DriveVisit, reads its fields and controllers, and writes
 * to its drive. None of them uses a result of another, so they need no particular order among
 * themselves. Two of them first check a controller capability and write nothing when it is absent.
 */
#include "operations/enclosures/drive_info/drive_connection.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "schema/drives/drive_devices.h"

#include <cstddef>

namespace Operations {
namespace DriveInfo {

namespace {

// The path maps are single bytes with one bit per path, which is also the number of entries in the
// long-name and short-port arrays.
constexpr unsigned kPaths = 8;
// Sizes the name table below and bounds both loops over the connector bytes, so the three must
// change together.
constexpr unsigned kConnectorPhys = 4;
constexpr std::size_t kLongNameWidth = 8;
constexpr std::size_t kShortNameWidth = 2;

const char* const kConnectorPhyNames[kConnectorPhys] = {
    ATTR_NAME_DRIVE_CONNECTOR_PHY0, ATTR_NAME_DRIVE_CONNECTOR_PHY1,
    ATTR_NAME_DRIVE_CONNECTOR_PHY2, ATTR_NAME_DRIVE_CONNECTOR_PHY3};

// Only paths 0 to 3 have an attribute of their own; paths 4 to 7 appear solely in the path list.
const char* const kPathNames[4] = {ATTR_NAME_MULTI_DOMAIN_PATH_0, ATTR_NAME_MULTI_DOMAIN_PATH_1,
                                   ATTR_NAME_MULTI_DOMAIN_PATH_2, ATTR_NAME_MULTI_DOMAIN_PATH_3};

// Entry i of the eight long connector names, trimmed.
std::string LongConnectorName(const DriveFields& fields, unsigned i) {
    // The index must be below 8, which callers ensure. Entry 3, for example, covers bytes 24 to 31
    // of the field.
    return TrimmedText(fields, F::bLongConnectorName.offset + kLongNameWidth * i, kLongNameWidth);
}

// Entry i of the eight two-character path ports, up to a NUL.
std::string PathPort(const DriveFields& fields, unsigned i) {
    // The text is returned untrimmed. The path list trims it, while the per-path texts use it as
    // it is.
    return fields.TextAt(F::bMultiPathPort.offset + kShortNameWidth * i, kShortNameWidth);
}

// Stored as the constant text itself, as the path maps' two status values are.
Core::AttributeValue ConstantValue(const char* text) {
    return Core::AttributeValue(Common::Any(text));
}

// The first port below the array controller with the connection number.
Common::shared_ptr<Core::Device> FindPort(const Common::shared_ptr<Core::Device>& arrayController,
                                          unsigned connection) {
    // A missing controller gives a null port, which the caller treats like a port that was not
    // found.
    if (!arrayController) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(arrayController);
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_PORT)));
    // The connection number is matched as decimal text, so the byte 0x0A looks for "10". Both
    // attributes have to match.
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_PORT_CONNECTION_NUMBER,
        Core::AttributeValue(Common::NumberToString<unsigned int>(connection))));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}

} // namespace

// Modes 0 to 2 index the table directly; anything from 3 upwards falls on the last entry, so an
// unexpected value cannot read past the end.
const char* PortModeText(unsigned connectorMode) {
    // Filled once, then only read.
    static const char* const modes[4] = {ATTR_VALUE_PORT_MODE_TESSELARRAY, ATTR_VALUE_PORT_MODE_HBA,
                                         ATTR_VALUE_PORT_MODE_MIXED, ATTR_VALUE_PORT_MODE_UNKNOWN};
    return modes[connectorMode < 3 ? connectorMode : 3];
}

// Compares the drive's own connector mode with the modes of the controller ports its PHYs are
// attached to. Without mixed-mode support on the array controller none of these attributes is
// touched.
void PublishConnectorAndPortModes(DriveVisit& visit) {
    if (!ControllerEquals(visit.arrayController, ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                          ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE)) {
        return;
    }
    Core::Device& drive = visit.drive;
    const std::string mode = PortModeText(visit.fields.Get(F::bConnectorMode));
    SetIfNotEmpty(drive, ATTR_NAME_PORT_MODE, Core::AttributeValue(mode));
    for (unsigned k = 0; k < kConnectorPhys; ++k) {
        SetIfNotEmpty(drive, kConnectorPhyNames[k],
                      Core::AttributeValue(visit.fields.ByteOf(F::bConnectorInfo, k)));
    }
    // The match starts as true and can only be cleared by a port that was found with another mode,
    // so a drive with no resolvable port counts as matching.
    bool match = true, anyHba = false, anyPending = false;
    unsigned connected = 0;
    for (unsigned k = 0; k < kConnectorPhys; ++k) {
        const Platform::BYTE connection = visit.fields.ByteOf(F::bConnectorInfo, k);
        // 0xFF means the PHY has no connection. Any other value counts as connected even if no
        // port device is found for it, so bytes 1, 2, 0xFF, 0xFF give two connections and a
        // dual-domain drive.
        if (connection != 0xFF) {
            ++connected;
            Common::shared_ptr<Core::Device> port = FindPort(visit.arrayController, connection);
            if (port) {
                const std::string portMode = port->GetAttributeText(ATTR_NAME_PORT_MODE);
                match = match && portMode == mode;
                anyHba = anyHba || portMode == ATTR_VALUE_PORT_MODE_HBA;
                anyPending = anyPending || port->AttributeEquals(ATTR_NAME_PENDING_PORT_MODE,
                                                                 ATTR_VALUE_PENDING_PORT_MODE_HBA);
            }
        }
        // This writes the running verdict; only after the fourth pass does it cover all PHYs.
        SetBoolean(drive, ATTR_NAME_DRIVE_PORTS_MATCH, match);
    }
    // A port already in HBA mode outranks one where that mode is merely pending. If neither is
    // seen, the drive type is left as it was.
    if (anyHba) {
        SetIfNotEmpty(drive, ATTR_NAME_DRIVE_TYPE, Core::AttributeValue(ATTR_VALUE_DRIVE_TYPE_HBA_MODE));
    } else if (anyPending) {
        SetIfNotEmpty(drive, ATTR_NAME_DRIVE_TYPE,
                      Core::AttributeValue(ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING));
    }
    SetBoolean(drive, ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, connected >= 2);
}

// The port name comes from the most specific source available: the long box connector name, else
// the long name of the active path, else the short physical port. Box and bay are independent of
// that choice.
void PublishPortBoxBay(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    std::string port;
    if (ControllerTrue(visit.owningController, ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED)) {
        port = TrimmedText(visit.fields, F::bLongBoxConnectorName.offset, kLongNameWidth);
    } else if (ControllerTrue(visit.owningController, ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED)) {
        const unsigned active = visit.fields.Get(F::bActivePathNumber);
        // The eight names hold no entry for a path number of 8 or more.
        if (active < kPaths) {
            port = LongConnectorName(visit.fields, active);
        }
    }
    // An empty or two-blank name is no usable answer, so the short port field takes over. This
    // also covers controllers with neither long-name capability and an active path number out of
    // range.
    if (port.empty() || port == "  ") {
        port = visit.fields.Text(F::sPhysicalPort);
    }
    SetIfNotEmpty(drive, ATTR_NAME_PORT, Core::AttributeValue(port == "??" ? ATTR_VALUE_PORT_UNKNOWN : port));
    const Platform::BYTE box = visit.fields.Get(F::bPhysicalBox);
    const Platform::BYTE bay = visit.fields.Get(F::bPhysicalBay);
    SetIfNotEmpty(drive, ATTR_NAME_BOX,
                  Core::AttributeValue(box == 0xFF ? std::string(ATTR_VALUE_BOX_UNKNOWN)
                                                   : Common::FormatByteDecimal(box)));
    SetIfNotEmpty(drive, ATTR_NAME_BAY,
                  Core::AttributeValue(bay == 0xFF ? std::string(ATTR_VALUE_BAY_UNKNOWN)
                                                   : Common::FormatByteDecimal(bay)));
}

// The multi-path capability is read from the array controller found by the search, whereas
// long-name support is read from the owning controller itself.
void PublishMultiPath(DriveVisit& visit) {
    if (!visit.owningController) {
        return;
    }
    Core::DeviceFinder finder(visit.owningController);
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
    Common::shared_ptr<Core::Device> multiPathController =
        finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
    if (!ControllerEquals(multiPathController, ATTR_NAME_MULTI_PATH_SUPPORTED,
                          ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE)) {
        return;
    }
    Core::Device& drive = visit.drive;
    const unsigned present = visit.fields.Get(F::bRedundantPathPresentMap);
    const unsigned failed = visit.fields.Get(F::bRedundantPathFailureMap);
    const Platform::BYTE active = visit.fields.Get(F::bActivePathNumber);
    const std::string bay = Common::FormatByteDecimal(visit.fields.Get(F::bPhysicalBay));
    const bool longNames =
        ControllerTrue(visit.owningController, ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    Common::list<Core::AttributeValue> paths;
    Platform::BYTE total = 0;
    for (unsigned i = 0; i < kPaths; ++i) {
        const unsigned bit = 1u << i;
        // A failed path is listed even when its present bit is clear. Present 0x05 with failed
        // 0x02 lists paths 0, 1 and 2, a total of 3, with path 1 marked as failed.
        if (((present | failed) & bit) == 0) {
            continue;
        }
        ++total;
        Common::map<std::string, Core::AttributeValue> path;
        path[ATTR_NAME_PORT] = Core::AttributeValue(
            longNames ? LongConnectorName(visit.fields, i) : Common::TrimString(PathPort(visit.fields, i)));
        path[ATTR_NAME_BOX] =
            Core::AttributeValue(Common::FormatByteDecimal(visit.fields.ByteOf(F::bMultiPathBox, i)));
        path[ATTR_NAME_BAY] = Core::AttributeValue(bay);
        path[ATTR_NAME_MULTI_DOMAIN_STATUS] =
            ConstantValue((failed & bit) != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                              : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
        // At most one entry can match. An active number of 8 or more, or one whose path is not
        // listed, leaves each entry inactive, though the number itself is still handed on below.
        path[ATTR_NAME_IS_PATH_ACTIVE] =
            ConstantValue(i == active ? ATTR_VALUE_IS_PATH_ACTIVE_TRUE : ATTR_VALUE_IS_PATH_ACTIVE_FALSE);
        paths.PushBack(Core::AttributeValue(path));
    }
    // An empty list is written too (its text is empty: set directly).
    SetDirect(drive, ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(paths));
    SetIfNotEmpty(drive, ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH, Core::AttributeValue(active));
    SetIfNotEmpty(drive, ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS, Core::AttributeValue(total));
    // These texts look at the present map alone, so a path known only by its failure bit gets
    // none. Port "1I", box 2 and bay 5 give "1I:2:5".
    for (unsigned k = 0; k < 4; ++k) {
        if ((present & (1u << k)) != 0) {
            SetIfNotEmpty(drive, kPathNames[k],
                          Core::AttributeValue(PathPort(visit.fields, k) + ":" +
                                               Common::FormatByteDecimal(visit.fields.ByteOf(F::bMultiPathBox, k)) +
                                               ":" + bay));
        }
    }
}

// One failed bit turns the whole drive to path failure. With no path present the attribute is not
// written, even if failure bits are set, and an earlier value stays in place.
void PublishMultiDomainStatus(DriveVisit& visit) {
    const Platform::BYTE present = visit.fields.Get(F::bRedundantPathPresentMap);
    if (present == 0) {
        return;
    }
    const Platform::BYTE failed = visit.fields.Get(F::bRedundantPathFailureMap);
    SetDirect(visit.drive, ATTR_NAME_MULTI_DOMAIN_STATUS,
              Core::AttributeValue(failed != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                               : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK));
}

} // namespace DriveInfo
} // namespace Operations
