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

// A gesture under way ends with no end-track to come: its level goes out
// once.
void LetGoOfSlider(HWND hDlg) {
    if (!g_sliderGesture.IsUnderWay()) {
        return;
    }
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo != nullptr) {
        // Still held while it goes out: it is the gesture's last move.
        OnBassBoostScroll(pInfo, SliderLevel(hDlg), g_sliderGesture.Hold());
    }
    g_sliderGesture.End();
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

void OnSliderNotification(HWND hDlg, WORD wCode, LPARAM lParam) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    if (reinterpret_cast<HWND>(lParam) != hSlider || g_sliderGesture.IsQuiet()) {
        return; // not the slider's, or not the user's: no move at all
    }
    const int iLevel = SliderLevel(hDlg);
    // The text follows the thumb at every move.
    const LevelText text(iLevel);
    SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
    CEndpointInfo* pInfo = g_pEndpointInfo;
    if (pInfo == nullptr) {
        return;
    }
    if (wCode == TB_ENDTRACK) {
        OnBassBoostScroll(pInfo, iLevel, g_sliderGesture.Hold());
        g_sliderGesture.End();
        return;
    }
    switch (g_sliderGesture.Classify(GetCapture() == hSlider)) {
    case CSliderGesture::Move::OfGesture:
        if (!g_sliderGesture.IsUnderWay()) {
            g_sliderGesture.Begin(pInfo->m_Gate.GenerationInView(pInfo));
        }
        // A drag writes as it goes; a key or a press on the channel at its
        // end.
        if (wCode == TB_THUMBTRACK) {
            OnBassBoostScroll(pInfo, iLevel, g_sliderGesture.Hold());
        }
        break;
    case CSliderGesture::Move::Last:
        LetGoOfSlider(hDlg);
        break;
    case CSliderGesture::Move::Lone:
        // A thumb-track of no gesture is the control's drag outliving its
        // capture; any other move is what another program set.
        if (wCode != TB_THUMBTRACK) {
            pInfo->m_Gate.ActOnLoneLevel(pInfo, hDlg, iLevel);
        }
        break;
    }
}

LRESULT CALLBACK SliderSubclassProc(HWND hSlider, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR uIdSubclass, DWORD_PTR) {
    if (CSliderGesture::IsPress(uMsg)) {
        if (uMsg == WM_LBUTTONDOWN) {
            // The control's drag begins anew: nothing of the old one is left.
            g_sliderGesture.SetDragLeftBehind(false);
        }
        const CSliderGesture::Press press(g_sliderGesture);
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
    const CSliderGesture::Ending ending = CSliderGesture::EndingOf(uMsg, wParam);
    if (ending != CSliderGesture::Ending::None) {
        LetGoOfSlider(GetParent(hSlider));
    }
    if (ending == CSliderGesture::Ending::GestureAndDrag) {
        EndTheSlidersOwnDrag(hSlider);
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
    LetGoOfSlider(hDlg);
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
            g_pEndpointInfo->m_Gate.RunPending(g_pEndpointInfo, hDlg, g_sliderGesture.IsUnderWay());
        }
        break;
    case WM_APP_SHOW_SETTING:
        if (g_pEndpointInfo != nullptr) {
            // A gesture whose end this window never saw (end 8 of
            // SliderGesture.h) ends before the refresh shows the slider.
            if (g_sliderGesture.IsUnderWay() && !CSliderGesture::HandIsDown()) {
                LetGoOfSlider(hDlg);
            }
            g_pEndpointInfo->m_Gate.OnShowSetting(hDlg, g_sliderGesture.IsUnderWay());
        }
        break;
    default:
        break;
    }
    return 0;
}
