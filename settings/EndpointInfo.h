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
    // Sends m_Settings with the set request of the driver's version. Always
    // TRUE; *pOutcome, when given, tells what became of the record.
    BOOL OnApply(SendOutcome* pOutcome = nullptr);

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

    // TRUE while m_Settings (and for version 2 the whole block) is the
    // driver's: the last read succeeded, and a read of the full size has
    // filled it at some time. A failed read clears or half-fills it, a short
    // first read leaves bytes the driver never gave, and such a record must
    // never reach the driver.
    BOOL m_bRecordValid;
    CSettingsGate m_Gate;

private:
    // How many leading bytes of the record, and of the block, the driver's
    // replies have filled since the program last cleared them: a reply
    // fills from the start, and leaves the bytes past its end as they were.
    DWORD m_cbSettingsFilled;
    DWORD m_cbBlockFilled;

    void FindDeviceCollection();
    void FetchDefaultEndpointId();
    void DeriveToggles();
};

// The single controller; NULL until start-up creates it, and for good when
// that fails.
extern CEndpointInfo* g_pEndpointInfo;
