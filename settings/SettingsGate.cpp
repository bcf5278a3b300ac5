// How the polling thread's refresh and the user's actions share the
// controller. The rules:
//
// 1. A refresh and an action never work on the controller at once. The
//    polling thread owns the gate for a whole refresh, from clearing the
//    toggles to the last control; the UI thread owns it while it sends.
// 2. The UI thread never waits for a refresh: each control call of the
//    refresh waits for the UI thread, so waiting would stop both. An action
//    that finds a refresh in the gate waits in the queue (ActionQueue.cpp),
//    in order. The polling thread may wait for the UI thread: it never
//    starts a refresh while actions wait.
// 3. A refresh that leaves the gate while actions wait posts
//    WM_APP_RUN_PENDING; the UI thread sends them when it gets it, which is
//    the only delay an action ever has.
// 4. An action belongs to the driver state the window showed when the user
//    made it; one filed during a refresh, to the state before that refresh;
//    every move of a gesture on the slider, to the state it began on.
//    When that refresh found another state (another endpoint, protocol
//    version or device), the link holds the new state's record only, and a
//    copy of the old one's may no longer be what that driver holds: the
//    action is not sent, and its control shows the new state.
// 5. Closing sends what waits, serving a refresh in progress for at most 5
//    seconds; the close itself sends nothing.
#include "SettingsGate.h"

#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "WriteBack.h"

CSettingsGate::CSettingsGate() : m_ulState(0), m_ulShownGeneration(0) {}

bool CSettingsGate::TryEnterRefresh() {
    // Only a free gate with nothing waiting: what waits goes first.
    ULONG ulFree = 0;
    return m_ulState.compare_exchange_strong(ulFree, kRefresh);
}

void CSettingsGate::LeaveRefresh(HWND hDlg) {
    const ULONG ulBefore = m_ulState.fetch_and(~kOwnerMask);
    if ((ulBefore >> kCountShift) != 0) {
        PostMessageA(hDlg, WM_APP_RUN_PENDING, 0, 0);
    }
}

void CSettingsGate::ShowSetting(HWND hDlg, SettingsTarget target, LONG lDriverValue) {
    m_shown.Offer(target, lDriverValue);
    SendMessageA(hDlg, WM_APP_SHOW_SETTING, 0, 0);
    // A window that is gone took nothing; what it left must not outlive the
    // call.
    m_shown.Withdraw();
}

void CSettingsGate::ShowReachable(HWND hDlg, bool bReachable) {
    // Asking first spares a call through the UI thread on every poll.
    if (CShownSettings::ReachableShown(hDlg, bReachable)) {
        return;
    }
    m_shown.OfferReachable(bReachable);
    SendMessageA(hDlg, WM_APP_SHOW_SETTING, 0, 0);
    m_shown.Withdraw();
}

void CSettingsGate::OnShowSetting(HWND hDlg, bool bSliderHeld) {
    SettingsTarget target;
    LONG lDriverValue;
    if (m_shown.TakeOffer(&target, &lDriverValue)) {
        m_shown.ShowDriverValue(hDlg, target, lDriverValue, m_queue.Waits(target), bSliderHeld);
    }
    bool bReachable = false;
    if (m_shown.TakeReachableOffer(&bReachable)) {
        m_shown.ShowReachable(hDlg, bReachable);
    }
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

void CSettingsGate::File(const SettingsAction& action, bool bHeldBack, ULONG ulGeneration) {
    m_shown.NoteChoice(action, bHeldBack);
    if (m_queue.Add(action, ulGeneration)) {
        // Last: a refresh that sees the count finds the action in place.
        m_ulState.fetch_add(1u << kCountShift);
    }
}

void CSettingsGate::SendWhatWaits(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld) {
    bool abNotSent[kSettingsTargets] = {};
    QueuedSet set;
    while (m_queue.TakeSet(pInfo->m_ulDriverGeneration, &set)) {
        const SendOutcome outcome =
            set.cSend != 0 ? SendActions(pInfo, set.aSend, set.cSend) : SendOutcome::NotSendable;
        for (int k = 0; k < set.cSend; ++k) {
            abNotSent[static_cast<int>(set.aSend[k].target)] = outcome == SendOutcome::NotSendable;
            if (outcome == SendOutcome::Taken) {
                m_shown.NoteTaken(set.aSend[k]);
            }
        }
        for (int k = 0; k < set.cDropped; ++k) {
            abNotSent[static_cast<int>(set.aDropped[k].target)] = true;
        }
        m_ulState.fetch_sub(1u << kCountShift);
    }
    m_shown.PutBackWhatWasNotSent(hDlg, abNotSent, bSliderHeld);
}

void CSettingsGate::Act(CEndpointInfo* pInfo, HWND hDlg, SettingsControl control, LONG lValue,
                        const SliderHold& hold) {
    // The box's mode, whether or not a refresh holds the gate: the
    // controller's own is cleared during a refresh.
    const SettingsTarget target = control == SettingsControl::Spatial ? m_shown.SpatialTarget()
                                  : control == SettingsControl::NaturalBass
                                      ? SettingsTarget::NaturalBass
                                      : SettingsTarget::BassBoost;
    const SettingsAction action{target, lValue};
    // A gesture's moves belong to the driver state it began on (rule 4).
    const bool bGesture = control == SettingsControl::BassBoost && hold.bHeld;
    if (TryEnterActions()) {
        File(action, false, bGesture ? hold.ulTag : pInfo->m_ulDriverGeneration);
        SendWhatWaits(pInfo, hDlg, bGesture);
        LeaveActions();
        return;
    }
    // Filed during a refresh: the window still shows the state before it.
    File(action, true, bGesture ? hold.ulTag : m_ulShownGeneration.load());
    // The refresh may have left between the two tries; then it saw nothing
    // filed and posts nothing.
    RunPending(pInfo, hDlg, bGesture);
}

void CSettingsGate::ActOnLoneLevel(CEndpointInfo* pInfo, HWND hDlg, LONG lLevel) {
    // At the level in view there is nothing to tell the driver; elsewhere
    // the next refresh would take back what the slider shows.
    if (lLevel != m_shown.LevelInView(m_queue.Waits(SettingsTarget::BassBoost))) {
        Act(pInfo, hDlg, SettingsControl::BassBoost, lLevel);
    }
}

ULONG CSettingsGate::GenerationInView(const CEndpointInfo* pInfo) {
    // The controller's, unless a refresh is reading another one in.
    if (TryEnterActions()) {
        const ULONG ulGeneration = pInfo->m_ulDriverGeneration;
        LeaveActions();
        return ulGeneration;
    }
    return m_ulShownGeneration.load();
}

void CSettingsGate::RunPending(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld) {
    if (HasPending() && TryEnterActions()) {
        SendWhatWaits(pInfo, hDlg, bSliderHeld);
        LeaveActions();
    }
}

void CSettingsGate::DeliverBeforeClose(CEndpointInfo* pInfo, HWND hDlg) {
    // Bounded, for a driver that never answers the refresh's requests.
    const DWORD kLimitMs = 5000;
    const DWORD dwStart = GetTickCount();
    while (HasPending() && GetTickCount() - dwStart < kLimitMs) {
        RunPending(pInfo, hDlg, false);
        if (!HasPending()) {
            break;
        }
        // Serve the refresh's control calls, and nothing the user does.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (HasPending()) {
        DebugTrace(" CSettingsGate::DeliverBeforeClose: the driver took no more\n");
    }
}
