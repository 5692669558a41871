#include "os/ControllerPort.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <vector>

namespace
{
// A device instance id is at most this long (MAX_DEVICE_ID_LEN), with its end.
constexpr ULONG INSTANCE_ID_CAPACITY = 201;

struct DeviceSet
{
    HDEVINFO handle = SetupDiCreateDeviceInfoList (nullptr, nullptr);
    ~DeviceSet()
    {
        if (handle != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList (handle);
    }
};
} // namespace

std::string usbPortOfDevice (const std::string& devicePath)
{
    if (devicePath.empty())
        return {};

    DeviceSet set;

    if (set.handle == INVALID_HANDLE_VALUE)
        return {};

    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof (interfaceData);

    if (! SetupDiOpenDeviceInterfaceA (set.handle, devicePath.c_str(), 0, &interfaceData))
        return {};

    SP_DEVINFO_DATA deviceData = {};
    deviceData.cbSize = sizeof (deviceData);
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailA (set.handle, &interfaceData, nullptr, 0, &needed, nullptr);

    if (needed < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return {};

    std::vector<char> detailBytes (needed, '\0');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (detailBytes.data());
    detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A);

    if (! SetupDiGetDeviceInterfaceDetailA (set.handle, &interfaceData, detail, needed, nullptr, &deviceData) || deviceData.DevInst == 0)
        return {};

    // The HID device's parent is the USB device (or its interface) that the
    // hub enumerated at one port; its instance id stays across a restart.
    DEVINST parent = 0;

    if (CM_Get_Parent (&parent, deviceData.DevInst, 0) != CR_SUCCESS || parent == 0)
        return {};

    std::vector<char> instanceId (INSTANCE_ID_CAPACITY, '\0');

    if (CM_Get_Device_IDA (parent, instanceId.data(), INSTANCE_ID_CAPACITY - 1, 0) != CR_SUCCESS)
        return {};

    return instanceId.data();
}
