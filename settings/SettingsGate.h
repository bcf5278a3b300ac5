// The separation between the polling thread's refresh and the user's
// actions on the UI thread. SettingsGate.cpp states the rules.
#pragma once

#include <windows.h>
#include <atomic>
#include "SliderGesture.h"
#include "WriteBack.h"

class CEndpointInfo;

// Posted to the dialog when a refresh leaves the gate while user actions
// wait; the dialog procedure answers it with RunPending.
#define WM_APP_RUN_PENDING (WM_APP + 1)
// Sent by a refresh to the dialog, which answers it with OnShowSetting. It
// carries nothing: what to show waits in the gate, so a message of that
// number from another process shows nothing.
#define WM_APP_SHOW_SETTING (WM_APP + 2)

enum class SettingsControl { Spatial, NaturalBass, BassBoost };

// The spatial checkbox's label in each mode.
extern const char kHeadphoneLabel[];
extern const char kSpeakerLabel[];

// Sets a control's text only when it differs from what it shows.
void ShowControlText(HWND hDlg, int idControl, const char* pszText);

class CSettingsGate {
public:
    // A drag of several seconds during a slow refresh fits many times over;
    // past this, one set with the user's final state follows the queue.
    static constexpr int kQueueSize = 1024;

    CSettingsGate();
    CSettingsGate(const CSettingsGate&) = delete;
    CSettingsGate& operator=(const CSettingsGate&) = delete;

    // Polling thread: around a whole refresh. TryEnterRefresh takes the gate
    // only when it is free and no action waits.
    bool TryEnterRefresh();
    void LeaveRefresh(HWND hDlg);
    // Inside a refresh, on either thread: shows the driver's value of a
    // target on its control, through the UI thread (WM_APP_SHOW_SETTING).
    void ShowSetting(HWND hDlg, SettingsTarget target, LONG lDriverValue);
    // Inside a refresh, once it has shown what it read (or greyed the
    // window): the driver state (CEndpointInfo's generation) in view.
    void SetShownGeneration(ULONG ulGeneration) { m_ulShownGeneration.store(ulGeneration); }

    // UI thread: WM_APP_SHOW_SETTING. Shows what ShowSetting left, once;
    // without it, nothing. A slider that a gesture holds is left alone.
    void OnShowSetting(HWND hDlg, bool bSliderHeld);
    // UI thread: one user action, sent now or right after the refresh in
    // progress. A move of a slider gesture belongs to the driver state the
    // gesture began on.
    void Act(CEndpointInfo* pInfo, HWND hDlg, SettingsControl control, LONG lValue,
             const SliderHold& hold = SliderHold());
    // UI thread: a slider level that no gesture carries (another program set
    // the slider): sent once when it is not the level the slider is to show.
    void ActOnLoneLevel(CEndpointInfo* pInfo, HWND hDlg, LONG lLevel);
    // UI thread: the driver state the window shows now, which a gesture
    // beginning belongs to.
    ULONG GenerationInView(const CEndpointInfo* pInfo);
    // UI thread: sends what waits, if no refresh holds the gate.
    void RunPending(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld);
    // UI thread, closing: sends what waits, serving the refresh in progress
    // until it is done or the bound has passed.
    void DeliverBeforeClose(CEndpointInfo* pInfo, HWND hDlg);

    bool HasPending() const { return (m_ulState.load() >> kCountShift) != 0; }

private:
    static constexpr ULONG kOwnerMask = 3;
    static constexpr ULONG kRefresh = 1;
    static constexpr ULONG kActions = 2;
    static constexpr int kCountShift = 2;
    static constexpr int kTargets = static_cast<int>(SettingsTarget::Count);

    bool TryEnterActions();
    void LeaveActions();
    void File(SettingsAction action, bool bDuringRefresh, ULONG ulGeneration);
    SendOutcome Send(CEndpointInfo* pInfo, const SettingsAction* pActions, int cActions);
    void Drop(const SettingsAction* pActions, int cActions, bool bOwnSet);
    void SendPendingOwned(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld);
    bool IsShown(SettingsTarget target) const;
    LONG ValueInView(SettingsTarget target) const;
    void ShowOnControl(HWND hDlg, SettingsTarget target, LONG lValue);

    // Owner in the low bits, the number of sets waiting above them: one
    // word, so that a refresh leaving the gate sees every action filed while
    // it held it.
    std::atomic<ULONG> m_ulState;
    // Written by the refresh, read by the UI thread while it waits.
    std::atomic<ULONG> m_ulShownGeneration;

    // The rest belongs to the UI thread.
    SettingsAction m_aQueue[kQueueSize];
    // The driver state each queued action, and each target's latest action
    // past the bound, was made in.
    ULONG m_aulQueuedGeneration[kQueueSize];
    int m_iHead;
    int m_cQueued;
    // Past the bound: each target's latest value, for one closing set.
    bool m_bOverflow;
    bool m_abOverflowed[kTargets];
    LONG m_alOverflow[kTargets];
    ULONG m_aulOverflowGeneration[kTargets];
    // Per target: actions not sent yet, the user's latest choice, the
    // driver's state (its last read, and every set it took since), and
    // whether an action was filed while a refresh held the gate.
    int m_acWaiting[kTargets];
    LONG m_alChoice[kTargets];
    LONG m_alDriver[kTargets];
    bool m_abHeldBack[kTargets];
    // The mode whose toggle the spatial box's tick shows; every spatial
    // click drives that mode's toggle.
    bool m_bBoxShowsHeadphone;

    // What the refresh's ShowSetting hands to the UI thread: set on the
    // polling thread before it sends WM_APP_SHOW_SETTING, taken once by
    // OnShowSetting.
    SettingsTarget m_showTarget;
    LONG m_lShowValue;
    std::atomic<bool> m_bShowWaiting;
};
