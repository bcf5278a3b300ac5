// The connection to the audio driver's control device: the open handle, the
// records as last exchanged with the driver, its protocol version and the
// error of the last failed request.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include "DriverInterface.h"

class CAudioDriverLink {
public:
    CAudioDriverLink();
    ~CAudioDriverLink();
    CAudioDriverLink(const CAudioDriverLink&) = delete;
    CAudioDriverLink& operator=(const CAudioDriverLink&) = delete;

    // Closes the held device, then opens the first of AUXCTL1..4 that opens
    // (exclusively), else the first member of GUID_CONTROL_INTERFACE.
    BOOL Open();

    // Every request on the control device goes through here. Nothing is sent
    // while no device is open. A failed call records m_bError and
    // m_dwLastError and nothing else; whether a completed call counts as a
    // success (a non-zero count, say) is the caller's rule.
    BOOL Request(DWORD dwIoControlCode, LPVOID pInput, DWORD cbInput, LPVOID pOutput,
                 DWORD cbOutput, DWORD* pcbReturned);

    BOOL m_bError;
    HANDLE m_hDevice;
    EFFECT_SETTINGS m_Settings;
    ENDPOINT_EFFECT_SETTINGS m_EndpointSettings;
    ULONG m_ulDriverVersion;
    DWORD m_dwLastError;
};

// Opens the first present member of the interface class that opens (indices
// 0 to 31 at most). Takes over hDevInfo and always destroys it. Returns
// INVALID_HANDLE_VALUE when no member opens.
HANDLE OpenDeviceInterface(HDEVINFO hDevInfo, const GUID& guidClass);
