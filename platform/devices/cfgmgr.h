// The Configuration Manager: device nodes, their properties and the device
// interfaces they expose. The device tree is the installed device back
// end's (platform/devices/device_back_end.h): on the simulated machine
// (platform/sim/os_devices/os_devices.h) one node per adapter of the machine
// plus the nodes the machine adds (channels, disks, other children); on
// Linux one node per SCSI host (platform/linux/back_end.h).
//
// Texts are wide (2-byte units, platform/wide_text.h). Property buffers are
// raw bytes: a string property is its UTF-16 text with the NUL, a string list
// the texts each with its NUL and one more NUL, a 32-bit number 4 bytes,
// little-endian.
#pragma once

#include <cstdint>

#include "platform/guid.h"
#include "platform/types.h"
#include "platform/wide_text.h"

namespace Platform {

typedef DWORD CONFIGRET;
typedef DWORD DEVINST;
typedef DWORD DEVPROPTYPE;
typedef DWORD ULONG;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;
constexpr CONFIGRET CR_NO_SUCH_DEVICE_INTERFACE = 0x37;

// Flags of CM_Get_Device_Interface_List*: only present interfaces.
constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0;
// Flag of CM_Locate_DevNodeW: only present nodes.
constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;

constexpr DEVPROPTYPE DEVPROP_TYPE_EMPTY = 0x00;
constexpr DEVPROPTYPE DEVPROP_TYPE_UINT32 = 0x07;
constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x12;
constexpr DEVPROPTYPE DEVPROP_TYPE_STRING_LIST = 0x2012;


struct DEVPROPKEY {
    GUID fmtid;
    ULONG pid;
};

bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b);

// Device interface classes.
extern const GUID GUID_DEVINTERFACE_STORAGEPORT; // {2ACCFE60-C130-11D2-B082-00A0C91EFB8B}
extern const GUID GUID_DEVINTERFACE_DISK;        // {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}

// Device properties.
extern const DEVPROPKEY DEVPKEY_Device_InstanceId;    // string
extern const DEVPROPKEY DEVPKEY_Device_HardwareIds;   // string list
extern const DEVPROPKEY DEVPKEY_Device_Service;       // string
extern const DEVPROPKEY DEVPKEY_Device_DeviceDesc;    // string
extern const DEVPROPKEY DEVPKEY_Device_LocationInfo;  // string
extern const DEVPROPKEY DEVPKEY_Device_UINumber;      // 32-bit number
extern const DEVPROPKEY DEVPKEY_Device_DriverVersion; // string

// Size, in wide characters, of the list of interfaces of the class: every
// path with its NUL and a final NUL (1 for an empty list). `deviceId` must be
// null (all devices).
CONFIGRET CM_Get_Device_Interface_List_SizeW(ULONG* length, const GUID* interfaceClass,
                                             const WCHAR* deviceId, ULONG flags);
// The list itself into `buffer` of `length` wide characters; CR_BUFFER_SMALL
// when it does not fit.
CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interfaceClass, const WCHAR* deviceId,
                                        WCHAR* buffer, ULONG length, ULONG flags);

// A property of the device node behind an interface path. With a null buffer
// or a size too small: CR_BUFFER_SMALL and the size needed in `size` (bytes).
CONFIGRET CM_Get_Device_Interface_PropertyW(const WCHAR* interfacePath, const DEVPROPKEY* key,
                                            DEVPROPTYPE* type, uint8_t* buffer, ULONG* size,
                                            ULONG flags);

// The node of an instance id (compared without case).
CONFIGRET CM_Locate_DevNodeW(DEVINST* node, const WCHAR* deviceId, ULONG flags);

// A property of a node; as CM_Get_Device_Interface_PropertyW. A property the
// node lacks: CR_NO_SUCH_VALUE.
CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                   uint8_t* buffer, ULONG* size, ULONG flags);

// Tree walk: CR_NO_SUCH_DEVNODE when there is no such relative.
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG flags);

// The node's instance id: its length without the NUL, then the text into a
// buffer of `length` wide characters (the NUL is written when it fits).
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Device_IDW(DEVINST node, WCHAR* buffer, ULONG length, ULONG flags);

} // namespace Platform
