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
//    Past kQueueSize waiting actions, the rest are merged into one set sent
//    after the queue: the record after the user's last action. So every set
//    carries a state the user produced, and the last one the final state.
// 4. A refresh that leaves the gate while actions wait posts
//    WM_APP_RUN_PENDING; the UI thread sends them when it gets it, which is
//    the only delay an action ever has.
// 5. The refresh shows each setting through the UI thread, which decides
//    what the control shows and changes it in one step, so no user input
//    comes between the two. The spatial box's label, tick and mode change
//    together; every spatial click drives the toggle whose tick the box
//    showed. Only the refresh changes what a control shows: the value waits
//    in the gate, and the message that tells the UI thread carries nothing.
// 6. While an action on a control waits, a refresh shows the user's choice
//    on that control, not the driver's older state, so the next click
//    toggles what the user last chose. A refresh that switched the mode
//    shows the new mode's toggle. While a gesture holds the slider
//    (SliderGesture.h says how one begins and every way it ends), a refresh
//    leaves the slider and its level text alone.
// 7. An action filed during a refresh that cannot be sent (the record is not
//    the driver's) puts the driver's state back on its control: its last
//    read, with every set it took since. One that was sent, or that the
//    driver refused, leaves the user's choice until the next refresh.
// 8. Closing sends what waits; the close itself sends nothing.
// 9. An action belongs to the driver state the window showed when the user
//    made it; one filed during a refresh, to the state before that refresh;
//    every move of a gesture on the slider, to the state it began on.
//    When that refresh found another state (another endpoint, protocol
//    version or device), the link holds the new state's record only, and a
//    copy of the old one's may no longer be what that driver holds: the
//    action is not sent, and its control shows the new state (rule 7).
#include "SettingsGate.h"

#include <commctrl.h>
#include <string.h>
#include "DebugTrace.h"
#include "EndpointInfo.h"
#include "LevelText.h"
#include "resource.h"

const char kHeadphoneLabel[] = "Virelo Headphone";
const char kSpeakerLabel[] = "Vadev Erudu Rodorozo";

// Setting a control's text repaints it, which costs far more than asking;
// at every poll the text is mostly what it was.
void ShowControlText(HWND hDlg, int idControl, const char* pszText) {
    HWND hControl = GetDlgItem(hDlg, idControl);
    char szShown[32];
    if (GetWindowTextA(hControl, szShown, sizeof(szShown)) == 0 || strcmp(szShown, pszText) != 0) {
        SetWindowTextA(hControl, pszText);
    }
}

namespace {

int Index(SettingsTarget target) {
    return static_cast<int>(target);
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
    : m_ulState(0), m_ulShownGeneration(0), m_aQueue(), m_aulQueuedGeneration(), m_iHead(0),
      m_cQueued(0), m_bOverflow(false), m_abOverflowed(), m_alOverflow(), m_aulOverflowGeneration(),
      m_acWaiting(), m_alChoice(), m_alDriver(), m_abHeldBack(), m_bBoxShowsHeadphone(false),
      m_showTarget(SettingsTarget::Sse), m_lShowValue(0), m_bShowWaiting(false) {}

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
    m_showTarget = target;
    m_lShowValue = lDriverValue;
    m_bShowWaiting.store(true);
    SendMessageA(hDlg, WM_APP_SHOW_SETTING, 0, 0);
    // A window that is gone took nothing; what it left must not outlive the
    // call.
    m_bShowWaiting.store(false);
}

void CSettingsGate::OnShowSetting(HWND hDlg, bool bSliderHeld) {
    // A message of this number that no ShowSetting sent finds nothing here.
    if (!m_bShowWaiting.exchange(false)) {
        return;
    }
    const SettingsTarget target = m_showTarget;
    m_alDriver[Index(target)] = m_lShowValue;
    if (target == SettingsTarget::BassBoost && bSliderHeld) {
        return;
    }
    ShowOnControl(hDlg, target, ValueInView(target));
}

bool CSettingsGate::IsShown(SettingsTarget target) const {
    switch (target) {
    case SettingsTarget::Sse:
        return !m_bBoxShowsHeadphone;
    case SettingsTarget::Headphone:
        return m_bBoxShowsHeadphone;
    default:
        return true;
    }
}

// What the control shows while no gesture holds it: the user's choice while
// an action on it waits, else the driver's state.
LONG CSettingsGate::ValueInView(SettingsTarget target) const {
    const int i = Index(target);
    return m_acWaiting[i] != 0 ? m_alChoice[i] : m_alDriver[i];
}

void CSettingsGate::ShowOnControl(HWND hDlg, SettingsTarget target, LONG lValue) {
    switch (target) {
    case SettingsTarget::Sse:
    case SettingsTarget::Headphone:
        ShowControlText(hDlg, IDC_SPATIAL,
                        target == SettingsTarget::Headphone ? kHeadphoneLabel : kSpeakerLabel);
        CheckDlgButton(hDlg, IDC_SPATIAL, lValue ? BST_CHECKED : BST_UNCHECKED);
        // The box's mode is the one of its tick.
        m_bBoxShowsHeadphone = target == SettingsTarget::Headphone;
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

void CSettingsGate::File(SettingsAction action, bool bDuringRefresh, ULONG ulGeneration) {
    const int i = Index(action.target);
    m_abHeldBack[i] = m_abHeldBack[i] || bDuringRefresh;
    m_alChoice[i] = action.lValue;
    bool bNewSet = false;
    if (m_cQueued < kQueueSize) {
        m_aQueue[(m_iHead + m_cQueued) % kQueueSize] = action;
        m_aulQueuedGeneration[(m_iHead + m_cQueued) % kQueueSize] = ulGeneration;
        ++m_cQueued;
        ++m_acWaiting[i];
        bNewSet = true;
    } else {
        if (!m_abOverflowed[i]) {
            m_abOverflowed[i] = true;
            ++m_acWaiting[i];
        }
        m_alOverflow[i] = action.lValue;
        m_aulOverflowGeneration[i] = ulGeneration;
        bNewSet = !m_bOverflow;
        m_bOverflow = true;
    }
    if (bNewSet) {
        // Last: a refresh that sees the count finds the action in place.
        m_ulState.fetch_add(1u << kCountShift);
    }
}

// One set: the actions' words in the record, then the whole record.
SendOutcome CSettingsGate::Send(CEndpointInfo* pInfo, const SettingsAction* pActions,
                                int cActions) {
    const SendOutcome outcome = SendActions(pInfo, pActions, cActions);
    for (int k = 0; k < cActions; ++k) {
        const int i = Index(pActions[k].target);
        --m_acWaiting[i];
        if (outcome == SendOutcome::Taken) {
            m_alDriver[i] = pActions[k].lValue;
        }
    }
    m_ulState.fetch_sub(1u << kCountShift);
    return outcome;
}

// Actions made on another driver state's record: settled, not sent.
// bOwnSet: they stand for a set of their own in the count.
void CSettingsGate::Drop(const SettingsAction* pActions, int cActions, bool bOwnSet) {
    for (int k = 0; k < cActions; ++k) {
        --m_acWaiting[Index(pActions[k].target)];
    }
    if (bOwnSet) {
        m_ulState.fetch_sub(1u << kCountShift);
    }
}

void CSettingsGate::SendPendingOwned(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld) {
    const ULONG ulGeneration = pInfo->m_ulDriverGeneration;
    bool abNotSendable[kTargets] = {};
    while (m_cQueued != 0) {
        const SettingsAction action = m_aQueue[m_iHead];
        const bool bThisState = m_aulQueuedGeneration[m_iHead] == ulGeneration;
        m_iHead = (m_iHead + 1) % kQueueSize;
        --m_cQueued;
        if (bThisState) {
            abNotSendable[Index(action.target)] =
                Send(pInfo, &action, 1) == SendOutcome::NotSendable;
        } else {
            Drop(&action, 1, true);
            abNotSendable[Index(action.target)] = true;
        }
    }
    if (m_bOverflow) {
        // Everything past the bound came after the queue: the record after
        // the user's last action, as one set.
        SettingsAction aFinal[kTargets];
        SettingsAction aDropped[kTargets];
        int cFinal = 0;
        int cDropped = 0;
        for (int i = 0; i < kTargets; ++i) {
            if (m_abOverflowed[i]) {
                const SettingsAction action{static_cast<SettingsTarget>(i), m_alOverflow[i]};
                if (m_aulOverflowGeneration[i] == ulGeneration) {
                    aFinal[cFinal++] = action;
                } else {
                    aDropped[cDropped++] = action;
                }
                m_abOverflowed[i] = false;
            }
        }
        m_bOverflow = false;
        const bool bNotSendable =
            cFinal == 0 || Send(pInfo, aFinal, cFinal) == SendOutcome::NotSendable;
        Drop(aDropped, cDropped, cFinal == 0);
        for (int k = 0; k < cFinal; ++k) {
            abNotSendable[Index(aFinal[k].target)] = bNotSendable;
        }
        for (int k = 0; k < cDropped; ++k) {
            abNotSendable[Index(aDropped[k].target)] = true;
        }
    }
    for (int i = 0; i < kTargets; ++i) {
        const auto target = static_cast<SettingsTarget>(i);
        const bool bHeldSlider = target == SettingsTarget::BassBoost && bSliderHeld;
        if (m_abHeldBack[i] && abNotSendable[i] && IsShown(target) && !bHeldSlider) {
            ShowOnControl(hDlg, target, m_alDriver[i]);
        }
        m_abHeldBack[i] = false;
    }
}

void CSettingsGate::Act(CEndpointInfo* pInfo, HWND hDlg, SettingsControl control, LONG lValue,
                        const SliderHold& hold) {
    // The box's mode, whether or not a refresh holds the gate: the
    // controller's own is cleared during a refresh.
    const SettingsAction action{TargetOf(control, m_bBoxShowsHeadphone), lValue};
    // A gesture's moves belong to the driver state it began on (rule 9).
    const bool bGesture = control == SettingsControl::BassBoost && hold.bHeld;
    if (TryEnterActions()) {
        File(action, false, bGesture ? hold.ulTag : pInfo->m_ulDriverGeneration);
        SendPendingOwned(pInfo, hDlg, bGesture);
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
    if (lLevel != ValueInView(SettingsTarget::BassBoost)) {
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
        SendPendingOwned(pInfo, hDlg, bSliderHeld);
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
