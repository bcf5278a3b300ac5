#include "SettingsDlg.h"

#include <commctrl.h>
#include "AccessibleName.h"
#include "ControlHandlers.h"
#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "JackSense.h"
#include "LevelText.h"
#include "SliderGesture.h"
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
    // service, and leaves it joined, as the controller does. A thread that
    // something made single-threaded before (an input method can) stays so,
    // and the service works there too; without COM the slider goes unnamed.
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hrCom) && hrCom != RPC_E_CHANGED_MODE) {
        DebugTrace(" no COM for the annotation service: %lx\n", static_cast<unsigned long>(hrCom));
        return;
    }
    // A service that fails (Wine's answers E_NOTIMPL) leaves the slider
    // unnamed, and nothing else.
    const HRESULT hr = SetAccessibleName(GetDlgItem(hDlg, IDC_BASS_BOOST), L"Bass Boost");
    DebugTrace(" slider named for screen readers: %lx\n", static_cast<unsigned long>(hr));
}

// The hand on the slider; one window a process, made anew with it.
CSliderGesture g_sliderGesture;

// Where the slider stands, within the levels a driver takes: another
// program may have widened the control's range.
int SliderLevel(HWND hDlg) {
    const auto lPos =
        static_cast<LONG>(SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0));
    return static_cast<int>(ClampBassBoostLevel(lPos));
}

// The driver state a gesture beginning now belongs to.
ULONG TagInView() {
    CEndpointInfo* pInfo = g_pEndpointInfo;
    return pInfo != nullptr ? pInfo->m_Gate.GenerationInView(pInfo) : 0;
}

// The slider's own drag, or its page repeat, left behind when it lost the
// capture, would go on following the pointer with no button down; the
// release it never got ends them. Not while another window of this thread
// holds the capture, which the release would take from it: then at the
// slider's next move or repeat.
void EndTheSlidersOwnDrag(HWND hSlider) {
    HWND hCapture = GetCapture();
    if (hCapture != nullptr && hCapture != hSlider) {
        g_sliderGesture.SetDragLeftBehind(true);
        return;
    }
    g_sliderGesture.SetDragLeftBehind(false);
    const CSliderGesture::Quiet quiet(g_sliderGesture);
    DefSubclassProc(hSlider, WM_LBUTTONUP, 0, 0);
}

// What the gesture decided, done.
void Carry(HWND hDlg, const SliderStep& step) {
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo != nullptr) {
        switch (step.write) {
        case SliderStep::Write::Level:
            OnBassBoostScroll(pInfo, SliderLevel(hDlg), step.hold);
            break;
        case SliderStep::Write::LoneLevel:
            pInfo->m_Gate.ActOnLoneLevel(pInfo, hDlg, SliderLevel(hDlg));
            break;
        case SliderStep::Write::Nothing:
            break;
        }
    }
    if (step.bEndDrag) {
        EndTheSlidersOwnDrag(GetDlgItem(hDlg, IDC_BASS_BOOST));
    }
}

void OnSliderNotification(HWND hDlg, WORD wCode, LPARAM lParam) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    if (reinterpret_cast<HWND>(lParam) != hSlider || g_sliderGesture.IsQuiet()) {
        return; // not the slider's, or not the user's: no move at all
    }
    // The text follows the thumb at every move.
    const int iLevel = SliderLevel(hDlg);
    const LevelText text(iLevel);
    SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
    const ULONG ulTag = g_sliderGesture.HoldsSlider() ? 0 : TagInView();
    Carry(hDlg, g_sliderGesture.Report(wCode, iLevel, GetCapture() == hSlider, ulTag));
}

LRESULT CALLBACK SliderSubclassProc(HWND hSlider, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR uIdSubclass, DWORD_PTR) {
    if (CSliderGesture::IsPress(uMsg)) {
        if (uMsg == WM_LBUTTONDOWN) {
            // The control's drag begins anew: nothing of the old one is left.
            g_sliderGesture.SetDragLeftBehind(false);
        }
        const CSliderGesture::Press press(g_sliderGesture, hSlider, uMsg, wParam, TagInView());
        return DefSubclassProc(hSlider, uMsg, wParam, lParam);
    }
    if ((uMsg == WM_MOUSEMOVE || uMsg == WM_TIMER) && g_sliderGesture.DragLeftBehind() &&
        GetCapture() != hSlider) {
        EndTheSlidersOwnDrag(hSlider);
        if (g_sliderGesture.DragLeftBehind() && uMsg == WM_TIMER) {
            return 0; // a page repeat of no press
        }
    }
    if (uMsg == WM_NCDESTROY) {
        RemoveWindowSubclass(hSlider, SliderSubclassProc, uIdSubclass);
    }
    const LRESULT lResult = DefSubclassProc(hSlider, uMsg, wParam, lParam);
    // Only then is the slider asked for its level: the question is a message
    // to it as well.
    if (CSliderGesture::MayEnd(uMsg, wParam)) {
        HWND hDlg = GetParent(hSlider);
        Carry(hDlg,
              g_sliderGesture.After(uMsg, wParam, SliderLevel(hDlg), GetCapture() == hSlider));
    }
    return lResult;
}

void RunCloseSequence(HWND hDlg) {
    g_bStopJackSense = 1;
    // Gone at once for the user, even while a slow driver holds up what
    // follows.
    ShowWindow(hDlg, SW_HIDE);
    // What the user did before closing still reaches the driver, the level
    // of a gesture under way included.
    Carry(hDlg, g_sliderGesture.AtClose(SliderLevel(hDlg)));
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo != nullptr) {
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

void OnInitDialog(HWND hDlg) {
    g_sliderGesture.Reset();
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
            g_pEndpointInfo->m_Gate.RunPending(g_pEndpointInfo, hDlg,
                                               g_sliderGesture.HoldsSlider());
        }
        break;
    case WM_SETFOCUS:
        // While the settings are greyed the window keeps the focus itself
        // (ShownSettings.cpp rule 4): the dialog manager would hand it on
        // to OK.
        if (g_pEndpointInfo != nullptr && g_pEndpointInfo->m_Gate.SettingsGreyed()) {
            return TRUE;
        }
        break;
    case WM_APP_SHOW_SETTING:
        if (g_pEndpointInfo != nullptr) {
            // A gesture whose end this window never saw ends before the
            // refresh shows the slider.
            if (g_sliderGesture.HoldsSlider()) {
                Carry(hDlg, g_sliderGesture.AtRefresh(SliderLevel(hDlg)));
            }
            g_pEndpointInfo->m_Gate.OnShowSetting(hDlg, g_sliderGesture.HoldsSlider());
        }
        break;
    default:
        break;
    }
    return 0;
}
