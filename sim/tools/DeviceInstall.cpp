/*
 * Creates or removes the entries of kDevices in the device tree through SetupAPI. Each device is
 * handled in a device information set of its own, which CDeviceSet frees on every way out.
 * Installing goes in a fixed order: create the device in the set or open the existing one, write
 * its hardware ID and service, and register it if it is new. The first failing step ends the run,
 * and its Win32 error and name travel up to the caller.
 */
#include "DeviceInstall.h"

#include <winioctl.h>
#include <setupapi.h>
#include <string.h>

#include "DriverInterface.h"
#include "SimControl.h"

namespace {

// The "System" setup class: the devices need one, and no driver package
// picks them up by it.
const GUID kSystemClass = {
    0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

struct SimDevice {
    const char* pszInstance;
    const char* pszHardwareId;
    const char* pszDescription;
};

const SimDevice kDevices[] = {
    {SIM_DEVICE_CONTROL_INSTANCE, SIM_HARDWARE_ID_CONTROL, "Virelo audio stand-in, control"},
    {SIM_DEVICE_PLATFORM_INSTANCE, SIM_HARDWARE_ID_PLATFORM, "Virelo audio stand-in, platform"},
};

class CDeviceSet {
public:
    CDeviceSet() : m_hSet(SetupDiCreateDeviceInfoList(&kSystemClass, nullptr)) {}
    ~CDeviceSet() {
        if (m_hSet != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(m_hSet);
        }
    }
    // A copy would destroy the same list a second time.
    CDeviceSet(const CDeviceSet&) = delete;
    CDeviceSet& operator=(const CDeviceSet&) = delete;
    HDEVINFO Get() const { return m_hSet; }

private:
    HDEVINFO m_hSet;
};

DWORD SetStringProperty(HDEVINFO hSet, SP_DEVINFO_DATA* pData, DWORD dwProperty,
                        const char* pszValue, bool bMulti) {
    // A multi-string ends with a second NUL.
    char szValue[128] = {};
    const size_t cch = strlen(pszValue);
    // Leaves room for both terminators, so the longest value is 126 characters. The zeroed buffer
    // supplies the NULs: "ab" is passed as 3 bytes, or as 4 for a multi-string.
    if (cch + 2 > sizeof(szValue)) {
        return ERROR_INVALID_PARAMETER;
    }
    memcpy(szValue, pszValue, cch);
    const DWORD cb = static_cast<DWORD>(cch + (bMulti ? 2 : 1));
    if (!SetupDiSetDeviceRegistryPropertyA(hSet, pData, dwProperty,
                                           reinterpret_cast<const BYTE*>(szValue), cb)) {
        return GetLastError();
    }
    return 0;
}

DWORD InstallOne(const SimDevice& device, bool* pbCreated, const char** ppszStep) {
    CDeviceSet set;
    if (set.Get() == INVALID_HANDLE_VALUE) {
        *ppszStep = "SetupDiCreateDeviceInfoList";
        // The return value is taken before the set's destructor runs, so its cleanup cannot change
        // the error.
        return GetLastError();
    }
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    bool bNew = true;
    // Without DICD_GENERATE_ID the name counts as the full instance ID, so a second install meets
    // ERROR_DEVINST_ALREADY_EXISTS instead of adding another device.
    if (!SetupDiCreateDeviceInfoA(set.Get(), device.pszInstance, &kSystemClass,
                                  device.pszDescription, nullptr, 0, &data)) {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_DEVINST_ALREADY_EXISTS) {
            *ppszStep = "SetupDiCreateDeviceInfoA";
            return dwError;
        }
        if (!SetupDiOpenDeviceInfoA(set.Get(), device.pszInstance, nullptr, 0, &data)) {
            *ppszStep = "SetupDiOpenDeviceInfoA";
            return GetLastError();
        }
        bNew = false;
    }
    DWORD dwError =
        SetStringProperty(set.Get(), &data, SPDRP_HARDWAREID, device.pszHardwareId, true);
    if (dwError != 0) {
        *ppszStep = "SPDRP_HARDWAREID";
        return dwError;
    }
    dwError = SetStringProperty(set.Get(), &data, SPDRP_SERVICE, SIM_SERVICE_NAME, false);
    if (dwError != 0) {
        *ppszStep = "SPDRP_SERVICE";
        return dwError;
    }
    // A created device becomes a lasting one only when it is registered, here with its properties
    // already set. An opened one is registered already.
    if (bNew) {
        if (!SetupDiRegisterDeviceInfo(set.Get(), &data, 0, nullptr, nullptr, nullptr)) {
            *ppszStep = "SetupDiRegisterDeviceInfo";
            return GetLastError();
        }
        *pbCreated = true;
    }
    return 0;
}

} // namespace

DWORD InstallSimDevices(bool* pbCreated, const char** ppszStep) {
    *pbCreated = false;
    *ppszStep = "";
    // When a later device fails, *pbCreated still tells of an earlier one that was created.
    for (const SimDevice& device : kDevices) {
        const DWORD dwError = InstallOne(device, pbCreated, ppszStep);
        if (dwError != 0) {
            return dwError;
        }
    }
    return 0;
}

DWORD RemoveSimDevices(const char** ppszStep) {
    *ppszStep = "";
    for (const SimDevice& device : kDevices) {
        CDeviceSet set;
        if (set.Get() == INVALID_HANDLE_VALUE) {
            *ppszStep = "SetupDiCreateDeviceInfoList";
            return GetLastError();
        }
        SP_DEVINFO_DATA data = {};
        data.cbSize = sizeof(data);
        if (!SetupDiOpenDeviceInfoA(set.Get(), device.pszInstance, nullptr, 0, &data)) {
            continue;
        }
        if (!SetupDiRemoveDevice(set.Get(), &data)) {
            *ppszStep = "SetupDiRemoveDevice";
            return GetLastError();
        }
    }
    return 0;
}
