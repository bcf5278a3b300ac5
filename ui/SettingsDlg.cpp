#include "SettingsDlg.h"

#include <commctrl.h>
#include "AccessibleName.h"
#include "ControlHandlers.h"
#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "JackSense.h"
#include "LevelText.h"
#include "resource.h"

POINT CentredPosition(int cxScreen, int cyScreen, int cx, int cy) {
    const int cxHalfScreen = static_cast<unsigned short>(cxScreen) / 2;
    const int cyHalfScreen = static_cast<unsigned short>(cyScreen) / 2;
    return POINT{cxHalfScreen - cx / 2, cyHalfScreen - cy / 2};
}

namespace {

void CentreOnPrimaryScreen(HWND hDlg) {
    RECT rc;
    GetWindowRect(hDlg, &rc);
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    const POINT pt =
        CentredPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), cx, cy);
    MoveWindow(hDlg, pt.x, pt.y, cx, cy, FALSE);
}

void NameTheSliderForScreenReaders(HWND hDlg) {
    // The controller joins this thread to the multithreaded apartment right
    // after the dialog exists; the dialog joins it first, for the annotation
    // service, and leaves it joined, as the controller does.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A service that fails (Wine's answers E_NOTIMPL) leaves the slider
    // unnamed, and nothing else.
    const HRESULT hr = SetAccessibleName(GetDlgItem(hDlg, IDC_BASS_BOOST), L"Bass Boost");
    DebugTrace(" slider named for screen readers: %lx\n", static_cast<unsigned long>(hr));
}

void OnInitDialog(HWND hDlg) {
    CentreOnPrimaryScreen(hDlg);
    NameTheSliderForScreenReaders(hDlg);
}

void RunCloseSequence(HWND hDlg) {
    g_bStopJackSense = 1;
    // Gone at once for the user, even while a slow driver holds up what
    // follows.
    ShowWindow(hDlg, SW_HIDE);
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo != nullptr) {
        // What the user did before closing still reaches the driver.
        pInfo->m_Gate.DeliverBeforeClose(pInfo, hDlg);
    }
    if (pInfo != nullptr && pInfo->m_hThread != nullptr) {
        // The polling thread is not waited for: it may be inside a call to
        // one of this dialog's controls, which only this thread serves.
        CloseHandle(pInfo->m_hThread);
        pInfo->m_hThread = nullptr;
    }
    PostQuitMessage(0);
    EndDialog(hDlg, 0);
}

void OnCommand(HWND hDlg, WPARAM wParam) {
    // The whole wParam: only clicks and Enter (notification code 0) count.
    CEndpointInfo* pInfo = g_pEndpointInfo;
    switch (wParam) {
    case IDOK:
        RunCloseSequence(hDlg);
        break;
    case IDC_SPATIAL:
        if (pInfo != nullptr) {
            OnSpatialClicked(pInfo, hDlg);
        }
        break;
    case IDC_NATURAL_BASS:
        if (pInfo != nullptr) {
            OnNaturalBassClicked(pInfo, hDlg);
        }
        break;
    default:
        break; // IDCANCEL included: Esc leaves the window open
    }
}

void OnSliderNotification(HWND hDlg, WORD wCode) {
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (wCode == TB_THUMBTRACK || wCode == TB_ENDTRACK) {
        const int iLevel =
            static_cast<int>(SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0));
        const LevelText text(iLevel);
        SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
        if (pInfo != nullptr) {
            OnBassBoostScroll(pInfo, iLevel);
        }
    }
    // Every notification but the end-track comes while the user moves the
    // thumb; none of them writes.
    if (pInfo != nullptr) {
        OnBassBoostTracking(pInfo, wCode != TB_ENDTRACK);
    }
}

} // namespace

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        OnInitDialog(hDlg);
        break;
    case WM_COMMAND:
        OnCommand(hDlg, wParam);
        break;
    case WM_CLOSE:
    case WM_DESTROY:
        RunCloseSequence(hDlg);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        OnSliderNotification(hDlg, LOWORD(wParam));
        break;
    case WM_APP_RUN_PENDING:
        if (g_pEndpointInfo != nullptr) {
            g_pEndpointInfo->m_Gate.RunPending(g_pEndpointInfo, hDlg);
        }
        break;
    case WM_APP_SHOW_SETTING:
        if (g_pEndpointInfo != nullptr) {
            g_pEndpointInfo->m_Gate.OnShowSetting(hDlg, wParam, lParam);
        }
        break;
    default:
        break;
    }
    return 0;
}
