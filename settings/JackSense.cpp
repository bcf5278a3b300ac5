#include "JackSense.h"

#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "SettingsView.h"

std::atomic<LONG> g_bStopJackSense{0};
DWORD g_dwJackSensePauseMs = 500;

unsigned __stdcall InitHeadphoneJackSenseThreadProc(void* pArg) {
    DebugTrace(" InitHeadphoneJackSenseThreadProc\n");
    auto* pInfo = static_cast<CEndpointInfo*>(pArg);
    while (g_bStopJackSense.load() == 0) {
        Sleep(g_dwJackSensePauseMs);
        if (pInfo == nullptr) {
            continue;
        }
        if (g_bStopJackSense.load() != 0) {
            break;
        }
        HWND hDlg = pInfo->m_hDlg;
        pInfo->m_Gate.EnterRefresh();
        pInfo->m_bSseOn = FALSE;
        pInfo->m_bHeadphoneOn = FALSE;
        pInfo->m_bNaturalBassOn = FALSE;
        pInfo->m_bHeadphoneMode = FALSE;
        UpdateSettingsView(pInfo, hDlg);
        pInfo->m_Gate.LeaveRefresh(hDlg);
    }
    DebugTrace(" InitHeadphoneJackSenseThreadProc terminated\n");
    return 0;
}
