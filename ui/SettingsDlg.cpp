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

// True while the slider handles a key or a button press, the messages whose
// moves an end-track follows. UI thread only.
bool g_bInSliderPress = false;

int SliderLevel(HWND hDlg) {
    return static_cast<int>(SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0));
}

// A move of a gesture that will end: an end-track follows a key or a
// button press, and a loss of focus or capture ends it otherwise.
bool GestureGoesOn(HWND hSlider) {
    return g_bInSliderPress || GetCapture() == hSlider;
}

void OnSliderNotification(HWND hDlg, WORD wCode, LPARAM lParam) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    if (reinterpret_cast<HWND>(lParam) != hSlider) {
        return; // not the slider's: no move at all
    }
    const int iLevel = SliderLevel(hDlg);
    // The text follows the thumb at every move; only the end-track and the
    // thumb-track write.
    const LevelText text(iLevel);
    SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo == nullptr) {
        return;
    }
    if (wCode == TB_THUMBTRACK || wCode == TB_ENDTRACK) {
        OnBassBoostScroll(pInfo, iLevel);
    }
    if (wCode != TB_ENDTRACK && GestureGoesOn(hSlider)) {
        OnBassBoostTracking(pInfo, TRUE);
    } else if (wCode == TB_THUMBTRACK || wCode == TB_ENDTRACK) {
        OnBassBoostTracking(pInfo, FALSE); // sent just now
    } else {
        // No end-track follows this one: a gesture under way ends here.
        OnBassBoostLetGo(pInfo, iLevel);
    }
}

LRESULT CALLBACK SliderSubclassProc(HWND hSlider, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR uIdSubclass, DWORD_PTR) {
    switch (uMsg) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN: {
        const bool bOuter = g_bInSliderPress;
        g_bInSliderPress = true;
        const LRESULT lResult = DefSubclassProc(hSlider, uMsg, wParam, lParam);
        g_bInSliderPress = bOuter;
        return lResult;
    }
    case WM_KILLFOCUS:
    case WM_CAPTURECHANGED: {
        // The control may end the gesture itself first; what it leaves
        // under way ends here, since no end-track will come for it.
        const LRESULT lResult = DefSubclassProc(hSlider, uMsg, wParam, lParam);
        CEndpointInfo* pInfo = g_pEndpointInfo;
        if (pInfo != nullptr) {
            OnBassBoostLetGo(pInfo, SliderLevel(GetParent(hSlider)));
        }
        return lResult;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(hSlider, SliderSubclassProc, uIdSubclass);
        break;
    default:
        break;
    }
    return DefSubclassProc(hSlider, uMsg, wParam, lParam);
}

void OnInitDialog(HWND hDlg) {
    CentreOnPrimaryScreen(hDlg);
    NameTheSliderForScreenReaders(hDlg);
    SetWindowSubclass(GetDlgItem(hDlg, IDC_BASS_BOOST), SliderSubclassProc, 0, 0);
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
        OnSliderNotification(hDlg, LOWORD(wParam), lParam);
        break;
    case WM_APP_RUN_PENDING:
        if (g_pEndpointInfo != nullptr) {
            g_pEndpointInfo->m_Gate.RunPending(g_pEndpointInfo, hDlg);
        }
        break;
    case WM_APP_SHOW_SETTING:
        if (g_pEndpointInfo != nullptr) {
            g_pEndpointInfo->m_Gate.OnShowSetting(hDlg);
        }
        break;
    default:
        break;
    }
    return 0;
}
