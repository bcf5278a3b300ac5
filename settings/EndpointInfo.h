// The controller of the effect settings: the driver link, the toggles the
// window shows, and the Core Audio objects that name the playback endpoint.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include "AudioDriverLink.h"
#include "SettingsGate.h"
#include "WriteBack.h"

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
    // The refresh could not show the driver: what opens next may be another
    // device, or the same one in another state.
    void DriverLost();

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

    // TRUE while the record held is the driver's, so that it may go back
    // to it: EndpointInfo.cpp states when, where the read and DriverLost
    // keep it; OnApply sends nothing else.
    BOOL m_bRecordValid;
    // Moves on at each change of the driver state whose bytes the link
    // holds: of the endpoint asked for, of the protocol version, or of the
    // device. An action belongs to the state the user saw it in.
    ULONG m_ulDriverGeneration;
    CSettingsGate m_Gate;

private:
    // The endpoint ID the last endpoint read asked for, exactly as its input
    // carried it: the write names the endpoint whose settings came back.
    WCHAR m_wszReadId[ENDPOINT_ID_MAX_UNITS + 1];
    // The version the held bytes were read under.
    ULONG m_ulReadVersion;
    // How many leading bytes of the record, and of the block, the driver's
    // replies have filled since the last change of driver state: a reply
    // fills from the start, and leaves the bytes past its end as they were.
    DWORD m_cbSettingsFilled;
    DWORD m_cbBlockFilled;

    void FindDeviceCollection();
    void FetchDefaultEndpointId();
    void DeriveToggles();
    void BeginDriverState();
};

// The single controller; NULL until start-up creates it, and for good when
// that fails.
extern CEndpointInfo* g_pEndpointInfo;
