// How the polling thread's refresh and the user's actions share the
// controller. The rules:
//
// 1. A refresh and an action never work on the controller at once. The
//    polling thread owns the gate for a whole refresh, from clearing the
//    toggles to the last control; the UI thread owns it while it sends.
// 2. The UI thread never waits for a refresh: each control call of the
//    refresh waits for the UI thread, so waiting would stop both. An action
//    that finds a refresh in the gate is filed in a fixed queue, in order.
//    The polling thread may wait for the UI thread: it never starts a
//    refresh while actions wait.
// 3. Every action is one set request, in the order the user made them, with
//    the record as it stands after that action and every one before it.
//    Only past kQueueSize waiting actions does a target keep just its
//    latest value, so the driver still ends with the user's final state.
// 4. A refresh that leaves the gate while actions wait posts
//    WM_APP_RUN_PENDING; the UI thread sends them when it gets it, which is
//    the only delay an action ever has.
// 5. A spatial click drives the words of the mode the user saw: the
//    controller's mode when no refresh runs, else the mode the box's label
//    shows, since the refresh has cleared the controller's.
// 6. While an action on a control waits, a refresh shows the user's choice
//    on that control, not the driver's older state, so the next click
//    toggles what the user last chose. A refresh that switched the mode
//    shows the new mode's toggle.
// 7. An action that cannot be sent (the record is not the driver's) leaves
//    its control showing the driver's state; one that was sent, the user's
//    choice.
// 8. Closing sends what waits; the close itself sends nothing.
#include "SettingsGate.h"

#include <commctrl.h>
#include <string.h>
#include "EndpointInfo.h"
#include "LevelText.h"
#include "SettingsView.h"
#include "WriteBack.h"
#include "resource.h"

namespace {

int Index(SettingsTarget target) {
    return static_cast<int>(target);
}

bool LabelShowsHeadphones(HWND hDlg) {
    char szLabel[32];
    GetDlgItemTextA(hDlg, IDC_SPATIAL, szLabel, sizeof(szLabel));
    return strcmp(szLabel, kHeadphoneLabel) == 0;
}

// Whether the control of a target shows that target now: the spatial box
// shows one mode at a time.
bool IsShown(HWND hDlg, SettingsTarget target) {
    switch (target) {
    case SettingsTarget::Sse:
        return !LabelShowsHeadphones(hDlg);
    case SettingsTarget::Headphone:
        return LabelShowsHeadphones(hDlg);
    default:
        return true;
    }
}

void ShowOnControl(HWND hDlg, SettingsTarget target, LONG lValue) {
    switch (target) {
    case SettingsTarget::Sse:
    case SettingsTarget::Headphone:
        CheckDlgButton(hDlg, IDC_SPATIAL, lValue ? BST_CHECKED : BST_UNCHECKED);
        break;
    case SettingsTarget::NaturalBass:
        CheckDlgButton(hDlg, IDC_NATURAL_BASS, lValue ? BST_CHECKED : BST_UNCHECKED);
        break;
    default: {
        SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETPOS, TRUE, lValue);
        const LevelText text(lValue);
        ShowControlText(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
        break;
    }
    }
}

SettingsTarget TargetOf(SettingsControl control, bool bHeadphoneMode) {
    switch (control) {
    case SettingsControl::Spatial:
        return bHeadphoneMode ? SettingsTarget::Headphone : SettingsTarget::Sse;
    case SettingsControl::NaturalBass:
        return SettingsTarget::NaturalBass;
    default:
        return SettingsTarget::BassBoost;
    }
}

} // namespace

CSettingsGate::CSettingsGate()
    : m_ulState(0), m_acWaiting(), m_alChoice(), m_alDriver(), m_ulFiled(0), m_aQueue(), m_iHead(0),
      m_cQueued(0), m_abOverflow(), m_alOverflow(), m_abHeldBack() {}

void CSettingsGate::EnterRefresh() {
    for (;;) {
        ULONG ulFree = 0;
        // Only a free gate with nothing waiting: what waits goes first.
        if (m_ulState.compare_exchange_strong(ulFree, kRefresh)) {
            return;
        }
        // The UI thread is sending, or about to: WM_APP_RUN_PENDING or the
        // handler itself takes what waits.
        Sleep(1);
    }
}

void CSettingsGate::LeaveRefresh(HWND hDlg) {
    const ULONG ulBefore = m_ulState.fetch_and(~kOwnerMask);
    if ((ulBefore >> kCountShift) != 0) {
        PostMessageA(hDlg, WM_APP_RUN_PENDING, 0, 0);
    }
}

void CSettingsGate::ShowSetting(HWND hDlg, SettingsTarget target, LONG lDriverValue) {
    const int i = Index(target);
    m_alDriver[i].store(lDriverValue);
    // A click handled while this call waited for the UI thread may have had
    // its box set back to the driver's state; show again until none came.
    ULONG ulFiled = 0;
    do {
        ulFiled = m_ulFiled.load();
        ShowOnControl(hDlg, target,
                      m_acWaiting[i].load() != 0 ? m_alChoice[i].load() : lDriverValue);
    } while (m_ulFiled.load() != ulFiled);
}

bool CSettingsGate::TryEnterActions() {
    ULONG ulState = m_ulState.load();
    while ((ulState & kOwnerMask) == 0) {
        if (m_ulState.compare_exchange_weak(ulState, ulState | kActions)) {
            return true;
        }
    }
    return false;
}

void CSettingsGate::LeaveActions() {
    m_ulState.fetch_and(~kOwnerMask);
}

void CSettingsGate::File(SettingsAction action, bool bDuringRefresh) {
    const int i = Index(action.target);
    m_abHeldBack[i] = m_abHeldBack[i] || bDuringRefresh;
    m_alChoice[i].store(action.lValue);
    bool bNewEntry = true;
    if (m_cQueued < kQueueSize) {
        m_aQueue[(m_iHead + m_cQueued) % kQueueSize] = action;
        ++m_cQueued;
    } else {
        bNewEntry = !m_abOverflow[i];
        m_abOverflow[i] = true;
        m_alOverflow[i] = action.lValue;
    }
    if (bNewEntry) {
        ++m_acWaiting[i];
        // Last: a refresh that sees the count sees the choice too.
        m_ulState.fetch_add(1u << kCountShift);
    }
    ++m_ulFiled;
}

bool CSettingsGate::Pop(SettingsAction* pAction) {
    if (m_cQueued != 0) {
        *pAction = m_aQueue[m_iHead];
        m_iHead = (m_iHead + 1) % kQueueSize;
        --m_cQueued;
    } else {
        // After the queue: everything that overflowed came later.
        int i = 0;
        while (i < kTargets && !m_abOverflow[i]) {
            ++i;
        }
        if (i == kTargets) {
            return false;
        }
        m_abOverflow[i] = false;
        *pAction = SettingsAction{static_cast<SettingsTarget>(i), m_alOverflow[i]};
    }
    --m_acWaiting[Index(pAction->target)];
    m_ulState.fetch_sub(1u << kCountShift);
    return true;
}

void CSettingsGate::SendPendingOwned(CEndpointInfo* pInfo, HWND hDlg) {
    SettingsAction action;
    while (Pop(&action)) {
        ApplyAction(pInfo, action);
    }
    // Held back by a refresh that failed: not sent, so the driver's state
    // goes back on view. Otherwise the controls show the user's choices.
    for (int i = 0; i < kTargets; ++i) {
        const auto target = static_cast<SettingsTarget>(i);
        if (m_abHeldBack[i] && !pInfo->m_bRecordValid && IsShown(hDlg, target)) {
            ShowOnControl(hDlg, target, m_alDriver[i].load());
        }
        m_abHeldBack[i] = false;
    }
}

void CSettingsGate::Act(CEndpointInfo* pInfo, HWND hDlg, SettingsControl control, LONG lValue) {
    if (TryEnterActions()) {
        File(SettingsAction{TargetOf(control, pInfo->m_bHeadphoneMode != FALSE), lValue}, false);
        SendPendingOwned(pInfo, hDlg);
        LeaveActions();
        return;
    }
    const bool bHeadphoneMode = control == SettingsControl::Spatial && LabelShowsHeadphones(hDlg);
    File(SettingsAction{TargetOf(control, bHeadphoneMode), lValue}, true);
    // The refresh may have left between the two tries; then it saw nothing
    // filed and posts nothing.
    RunPending(pInfo, hDlg);
}

void CSettingsGate::RunPending(CEndpointInfo* pInfo, HWND hDlg) {
    if (HasPending() && TryEnterActions()) {
        SendPendingOwned(pInfo, hDlg);
        LeaveActions();
    }
}

void CSettingsGate::DeliverBeforeClose(CEndpointInfo* pInfo, HWND hDlg) {
    // Bounded, for a driver that never answers the refresh's requests.
    const DWORD kLimitMs = 5000;
    const DWORD dwStart = GetTickCount();
    while (HasPending() && GetTickCount() - dwStart < kLimitMs) {
        RunPending(pInfo, hDlg);
        if (!HasPending()) {
            break;
        }
        // Serve the refresh's control calls, and nothing the user does.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
