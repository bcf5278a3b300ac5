// Who works on the controller when: the polling thread's refresh, or the
// user's actions on the UI thread; and when what waits goes out.
// SettingsGate.cpp states the rules.
#pragma once

#include <windows.h>
#include <atomic>
#include "ActionQueue.h"
#include "SettingsAction.h"
#include "ShownSettings.h"
#include "SliderGesture.h"

class CEndpointInfo;

// Posted to the dialog when a refresh leaves the gate while user actions
// wait; the dialog procedure answers it with RunPending.
#define WM_APP_RUN_PENDING (WM_APP + 1)
// Sent by a refresh to the dialog, which answers it with OnShowSetting. It
// carries nothing: what to show waits in the hand-off, so a message of that
// number from another process shows nothing.
#define WM_APP_SHOW_SETTING (WM_APP + 2)

// The control a user action was made on.
enum class SettingsControl { Spatial, NaturalBass, BassBoost };

class CSettingsGate {
public:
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
    // Inside a refresh, on either thread: the setting controls take input
    // (the driver is shown) or are greyed, also through the UI thread.
    void ShowReachable(HWND hDlg, bool bReachable);
    // Inside a refresh, once it has shown what it read (or greyed the
    // window): the driver state (CEndpointInfo's generation) in view.
    void SetShownGeneration(ULONG ulGeneration) { m_ulShownGeneration.store(ulGeneration); }

    // UI thread: WM_APP_SHOW_SETTING. Shows what ShowSetting or
    // ShowReachable offered, once; without an offer, nothing. A slider that
    // a gesture holds is left alone.
    void OnShowSetting(HWND hDlg, bool bSliderHeld);
    // UI thread: the setting controls are greyed, and the window holds the
    // focus itself.
    bool SettingsGreyed() const { return m_shown.Greyed(); }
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

    bool TryEnterActions();
    void LeaveActions();
    void File(const SettingsAction& action, bool bHeldBack, ULONG ulGeneration);
    void SendWhatWaits(CEndpointInfo* pInfo, HWND hDlg, bool bSliderHeld);

    // Owner in the low bits, the number of sets waiting above them: one
    // word, so that a refresh leaving the gate sees every action filed while
    // it held it.
    std::atomic<ULONG> m_ulState;
    // Written by the refresh, read by the UI thread while it waits.
    std::atomic<ULONG> m_ulShownGeneration;
    // The UI thread's, but for the view's hand-off.
    CActionQueue m_queue;
    CShownSettings m_shown;
};
