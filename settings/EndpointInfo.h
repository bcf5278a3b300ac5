// The controller of the effect settings: the driver link, the toggles the
// window shows, and the Core Audio objects that name the playback endpoint.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include "AudioDriverLink.h"
#include "SettingsGate.h"

class CEndpointInfo {
public:
    CEndpointInfo();
    CEndpointInfo(const CEndpointInfo&) = delete;
    CEndpointInfo& operator=(const CEndpointInfo&) = delete;

    // Reads the driver's settings record the way its version calls for.
    HRESULT GetDefaultDevEndpStringId();
    // Sends m_Settings with the set request of the driver's version.
    BOOL OnApply();

    BOOL m_bSseOn;
    BOOL m_bHeadphoneOn;
    BOOL m_bNaturalBassOn;
    BOOL m_bHeadphoneMode;
    HWND m_hDlg;
    HANDLE m_hThread;
    CAudioDriverLink m_Link;
    LPWSTR szEndpStrId;
    IMMDeviceEnumerator* m_pEnumerator;
    IMMDeviceCollection* m_pCollection;
    LPWSTR m_pwszDeviceId;

    // TRUE while m_Settings holds what the last read returned. A failed read
    // clears or half-fills it, and such a record must never reach the driver.
    BOOL m_bRecordValid;
    CSettingsGate m_Gate;

private:
    void FindDeviceCollection();
    void FetchDefaultEndpointId();
    void DeriveToggles();
};

// The single controller; NULL until start-up creates it, and for good when
// that fails.
extern CEndpointInfo* g_pEndpointInfo;
