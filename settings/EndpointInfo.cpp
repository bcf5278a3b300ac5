#include "EndpointInfo.h"

#include <stddef.h>
#include <string.h>
#include "DebugTrace.h"
#include "DriverProtocol.h"
#include "JackSense.h"
#include "SettingsOs.h"

CEndpointInfo* g_pEndpointInfo = nullptr;

namespace {
// Where m_pwszDeviceId points while the current read obtained no ID.
WCHAR g_wszNoEndpointId[] = L"";

BOOL IsOn(ULONG ulWord) {
    return ulWord != 0 ? TRUE : FALSE;
}

// The Core Audio objects are made and called in the multithreaded apartment
// only, so that both threads that read the driver may call them. A thread
// outside it (a UI thread that something made single-threaded before
// start-up: an input method can) hands the calls to a thread of their own
// that joins it, and waits for it; that happens at start-up only, before the
// window takes input.
template <class Work>
void InMultithreadedApartment(Work work) {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (CoGetApartmentType(&type, &qualifier) == S_OK && type == APTTYPE_MTA &&
        qualifier == APTTYPEQUALIFIER_NONE) {
        work();
        return;
    }
    const auto run = [](void* pWork) -> DWORD {
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            (*static_cast<Work*>(pWork))();
            CoUninitialize();
        }
        return 0;
    };
    HANDLE hThread = CreateThread(nullptr, 0, run, &work, 0, nullptr);
    if (hThread != nullptr) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
}

// The filled length of a buffer after a reply of cbReturned bytes; a driver
// may report more than the buffer holds.
DWORD Filled(DWORD cbFilledBefore, DWORD cbReturned, size_t cbBuffer) {
    const DWORD cbReply = cbReturned < cbBuffer ? cbReturned : static_cast<DWORD>(cbBuffer);
    return cbReply > cbFilledBefore ? cbReply : cbFilledBefore;
}
} // namespace

CEndpointInfo::CEndpointInfo()
    : m_bSseOn(FALSE), m_bHeadphoneOn(FALSE), m_bNaturalBassOn(FALSE), m_bHeadphoneMode(FALSE),
      m_hDlg(nullptr), m_hThread(nullptr), szEndpStrId(nullptr), m_pEnumerator(nullptr),
      m_pCollection(nullptr), m_pwszDeviceId(g_wszNoEndpointId), m_bRecordValid(FALSE),
      m_ulDriverGeneration(0), m_wszReadId(), m_ulReadVersion(m_Link.m_ulDriverVersion),
      m_cbSettingsFilled(0), m_cbBlockFilled(0) {
    DebugTrace(" CEndpointInfo::CEndpointInfo() \n");
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hrCom)) {
        // Single-threaded already (RPC_E_CHANGED_MODE), or no COM here: the
        // Core Audio objects are made in the multithreaded apartment all the
        // same.
        DebugTrace(" CEndpointInfo: the UI thread is not in the multithreaded apartment: %lx\n",
                   static_cast<unsigned long>(hrCom));
    }
    InMultithreadedApartment([this] { FindDeviceCollection(); });
    g_bStopJackSense = 0;
}

void CEndpointInfo::FindDeviceCollection() {
    DebugTrace(" CEndpointInfo::FindDeviceCollection\n");
    HRESULT hr = g_SettingsOs.CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                               __uuidof(IMMDeviceEnumerator),
                                               reinterpret_cast<void**>(&m_pEnumerator));
    if (SUCCEEDED(hr)) {
        hr = m_pEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &m_pCollection);
    }
    if (FAILED(hr)) {
        // Without its collection the enumerator is given up as well.
        if (m_pEnumerator != nullptr) {
            m_pEnumerator->Release();
            m_pEnumerator = nullptr;
        }
    }
    if (hr != S_OK && m_pCollection != nullptr) {
        m_pCollection->Release();
        m_pCollection = nullptr;
    }
}

void CEndpointInfo::FetchDefaultEndpointId() {
    if (m_pEnumerator == nullptr) {
        return;
    }
    DebugTrace(" CEndpointInfo::GetDefaultDevEndpStringId m_pEnumerator = TRUE \n");
    IMMDevice* pDevice = nullptr;
    const HRESULT hr = m_pEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDevice);
    if (pDevice == nullptr) {
        return;
    }
    if (hr == S_OK) {
        DebugTrace(" CEndpointInfo::GetDefaultDevEndpStringId GetId \n");
        LPWSTR pwszId = nullptr;
        if (pDevice->GetId(&pwszId) == S_OK && pwszId != nullptr) {
            LPWSTR pwszReplaced = szEndpStrId;
            m_pwszDeviceId = pwszId;
            szEndpStrId = pwszId;
            if (pwszReplaced != nullptr) {
                g_SettingsOs.CoTaskMemFree(pwszReplaced);
            }
            DebugTrace(" szEndpStrId =%ls\n", szEndpStrId);
        }
    }
    pDevice->Release();
}

void CEndpointInfo::DeriveToggles() {
    m_bNaturalBassOn = IsOn(m_Link.m_Settings.ulNaturalBassEnable);
    m_bSseOn = IsOn(m_Link.m_Settings.ulSseEnable);
    m_bHeadphoneOn = IsOn(m_Link.m_Settings.ulHeadphoneEnable);
}

// When the held record is the driver's (m_bRecordValid): m_Settings, and
// for version 2 the whole block, is the driver's only while the last read
// succeeded and full replies have filled it since the driver state last
// changed (another endpoint asked for, another version reported, or the
// driver lost). A failed read clears or half-fills the record, and a short
// reply leaves bytes this state never gave: such a record must never reach
// the driver. So the read clears it as it begins and sets it only at its
// end, and DriverLost clears it; nothing else writes it.
//
// Nothing held from before comes from the state now read: it is neither shown
// nor sent again, and only full replies from here on make the record whole.
void CEndpointInfo::BeginDriverState() {
    ++m_ulDriverGeneration;
    memset(&m_Link.m_Settings, 0, sizeof(m_Link.m_Settings));
    memset(&m_Link.m_EndpointSettings, 0, sizeof(m_Link.m_EndpointSettings));
    m_cbSettingsFilled = 0;
    m_cbBlockFilled = 0;
}

void CEndpointInfo::DriverLost() {
    m_bRecordValid = FALSE;
    BeginDriverState();
}

HRESULT CEndpointInfo::GetDefaultDevEndpStringId() {
    m_pwszDeviceId = g_wszNoEndpointId;
    m_bRecordValid = FALSE;

    DWORD cbReturned = 0;
    ULONG ulVersion = m_Link.m_ulDriverVersion;
    if (m_Link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion),
                       &cbReturned)) {
        m_Link.m_ulDriverVersion = ulVersion;
    }
    if (m_Link.m_ulDriverVersion != m_ulReadVersion) {
        m_ulReadVersion = m_Link.m_ulDriverVersion;
        BeginDriverState();
    }

    if (m_Link.m_ulDriverVersion == DRIVER_VERSION_2) {
        DebugTrace(" CVireloPropPage:: DRIVER_VERSION_2\n");
        DebugTrace(" CEndpointInfo::GetDefaultDevEndpStringId\n");
        InMultithreadedApartment([this] { FetchDefaultEndpointId(); });
        memset(&m_Link.m_Settings, 0, sizeof(m_Link.m_Settings));
        m_cbSettingsFilled = 0;
        if (m_Link.m_hDevice == INVALID_HANDLE_VALUE) {
            return E_FAIL;
        }
        // The ID as the input carries it; before any ID was obtained, the
        // empty one.
        WCHAR wszAsked[ENDPOINT_ID_MAX_UNITS + 1] = {};
        for (size_t i = 0;
             szEndpStrId != nullptr && i < ENDPOINT_ID_MAX_UNITS && szEndpStrId[i] != L'\0'; ++i) {
            wszAsked[i] = szEndpStrId[i];
        }
        if (memcmp(wszAsked, m_wszReadId, sizeof(m_wszReadId)) != 0) {
            memcpy(m_wszReadId, wszAsked, sizeof(m_wszReadId));
            BeginDriverState();
        }
        BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
        BuildEndpointIdInput(m_wszReadId, abInput);
        if (!m_Link.Request(IOCTL_GET_ENDPOINT_SETTINGS, abInput, sizeof(abInput),
                            &m_Link.m_EndpointSettings, sizeof(m_Link.m_EndpointSettings),
                            &cbReturned) ||
            cbReturned == 0) {
            return E_FAIL;
        }
        m_cbBlockFilled = Filled(m_cbBlockFilled, cbReturned, sizeof(m_Link.m_EndpointSettings));
        m_Link.m_Settings = m_Link.m_EndpointSettings.Settings;
        const DWORD cbBeforeRecord = offsetof(ENDPOINT_EFFECT_SETTINGS, Settings);
        m_cbSettingsFilled =
            m_cbBlockFilled > cbBeforeRecord
                ? Filled(0, m_cbBlockFilled - cbBeforeRecord, sizeof(m_Link.m_Settings))
                : 0;
    } else {
        if (!m_Link.Request(IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &m_Link.m_Settings,
                            sizeof(m_Link.m_Settings), &cbReturned) ||
            cbReturned == 0) {
            return E_FAIL;
        }
        m_cbSettingsFilled = Filled(m_cbSettingsFilled, cbReturned, sizeof(m_Link.m_Settings));
    }
    DeriveToggles();
    // A short read is shown all the same; only a record that the driver has
    // wholly given goes back to it.
    m_bRecordValid = m_Link.m_ulDriverVersion == DRIVER_VERSION_2
                         ? m_cbBlockFilled == sizeof(m_Link.m_EndpointSettings)
                         : m_cbSettingsFilled == sizeof(m_Link.m_Settings);
    return S_OK;
}
