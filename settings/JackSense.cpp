#include "JackSense.h"

#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "SettingsView.h"

std::atomic<LONG> g_bStopJackSense{0};
DWORD g_dwJackSensePauseMs = 500;
decltype(&::Sleep) g_pfnJackSenseSleep = ::Sleep;

namespace {

bool StopRaised() {
    return g_bStopJackSense.load() != 0;
}

// Takes the gate for a refresh once the actions that wait have gone out;
// false, holding nothing, when the flag is raised first.
bool EnterRefresh(CSettingsGate& gate, HWND hDlg) {
    while (!gate.TryEnterRefresh()) {
        if (StopRaised()) {
            return false;
        }
        g_pfnJackSenseSleep(1);
    }
    // Raised after the last test and before the gate was taken: no refresh
    // begins once the window is closing.
    if (StopRaised()) {
        gate.LeaveRefresh(hDlg);
        return false;
    }
    return true;
}

} // namespace

unsigned __stdcall InitHeadphoneJackSenseThreadProc(void* pArg) {
    DebugTrace(" InitHeadphoneJackSenseThreadProc\n");
    // The refresh calls the controller's Core Audio objects, which live in
    // the multithreaded apartment: this thread joins it, rather than count
    // on another thread to keep it.
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto* pInfo = static_cast<CEndpointInfo*>(pArg);
    while (!StopRaised()) {
        g_pfnJackSenseSleep(g_dwJackSensePauseMs);
        if (pInfo == nullptr) {
            continue;
        }
        if (StopRaised()) {
            break;
        }
        HWND hDlg = pInfo->m_hDlg;
        if (!EnterRefresh(pInfo->m_Gate, hDlg)) {
            break;
        }
        pInfo->m_bSseOn = FALSE;
        pInfo->m_bHeadphoneOn = FALSE;
        pInfo->m_bNaturalBassOn = FALSE;
        pInfo->m_bHeadphoneMode = FALSE;
        UpdateSettingsView(pInfo, hDlg);
        pInfo->m_Gate.LeaveRefresh(hDlg);
    }
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    DebugTrace(" InitHeadphoneJackSenseThreadProc terminated\n");
    return 0;
}
