/*
 * Issues a refresh's driver requests with nothing around them, so that they can be timed as a
 * floor. The capability device is opened and closed within each call, while the control handle
 * stays open in the object until the next Refresh or the destructor.
 */
#include "BareRefresh.h"

#include <setupapi.h>

CBareDriver::~CBareDriver() {
    if (m_hControl != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hControl);
    }
}

bool CBareDriver::Refresh() {
    HDEVINFO hSet = SetupDiGetClassDevsA(&GUID_PLATFORM_INTERFACE, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE) {
        return false;
    }
    HANDLE hCapability = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    if (SetupDiEnumDeviceInterfaces(hSet, nullptr, &GUID_PLATFORM_INTERFACE, 0, &data)) {
        DWORD cbRequired = 0;
        // Asks only for the size: with no buffer the call fails by design and fills cbRequired, so
        // its result is ignored.
        SetupDiGetDeviceInterfaceDetailA(hSet, &data, nullptr, 0, &cbRequired, nullptr);
        alignas(8) BYTE abDetail[512];
        auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(abDetail);
        // cbSize is the size of the fixed structure, not of the buffer; SetupAPI rejects other
        // values.
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (cbRequired <= sizeof(abDetail) &&
            SetupDiGetDeviceInterfaceDetailA(hSet, &data, pDetail, cbRequired, nullptr, nullptr)) {
            hCapability =
                CreateFileA(pDetail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }
    SetupDiDestroyDeviceInfoList(hSet);
    if (hCapability == INVALID_HANDLE_VALUE) {
        return false;
    }
    ULONG ulFlags = 0;
    DWORD cbReturned = 0;
    const BOOL bFlags = DeviceIoControl(hCapability, IOCTL_GET_PLATFORM_FLAGS, nullptr, 0, &ulFlags,
                                        sizeof(ulFlags), &cbReturned, nullptr);
    CloseHandle(hCapability);

    // Replaces the handle kept from the last call. After a failed open the member holds
    // INVALID_HANDLE_VALUE, so nothing is closed twice.
    if (m_hControl != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hControl);
    }
    m_hControl = CreateFileA(VIRELO_CONTROL_PATH_1, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (m_hControl == INVALID_HANDLE_VALUE) {
        return false;
    }
    ULONG ulVersion = 0;
    const BOOL bVersion = DeviceIoControl(m_hControl, IOCTL_GET_DRIVER_VERSION, nullptr, 0,
                                          &ulVersion, sizeof(ulVersion), &cbReturned, nullptr);
    const BOOL bGet = DeviceIoControl(m_hControl, IOCTL_GET_EFFECT_SETTINGS, nullptr, 0,
                                      &m_Settings, sizeof(m_Settings), &cbReturned, nullptr);
    // cbReturned is shared by the three requests and here holds the last one's count, the
    // record's.
    return bFlags && bVersion && bGet && cbReturned == sizeof(m_Settings);
}
