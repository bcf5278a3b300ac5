// The separation between the polling thread's refresh and the user's
// actions on the UI thread. SettingsGate.cpp states the rules.
#pragma once

#include <windows.h>
#include <atomic>

class CEndpointInfo;

// Posted to the dialog when a refresh leaves the gate while user actions
// wait; the dialog procedure answers it with RunPending.
#define WM_APP_RUN_PENDING (WM_APP + 1)

// What an action changes. A spatial click changes the speaker or the
// headphone words, by the mode the user saw when clicking.
enum class SettingsTarget { Sse, Headphone, NaturalBass, BassBoost, Count };

struct SettingsAction {
    SettingsTarget target;
    LONG lValue; // the box's new state (0 or 1), or the slider's level
};

enum class SettingsControl { Spatial, NaturalBass, BassBoost };

class CSettingsGate {
public:
    // A drag of several seconds during a slow refresh fits many times over;
    // past this, each target keeps only its latest value.
    static constexpr int kQueueSize = 1024;

    CSettingsGate();
    CSettingsGate(const CSettingsGate&) = delete;
    CSettingsGate& operator=(const CSettingsGate&) = delete;

    // Polling thread: around a whole refresh.
    void EnterRefresh();
    void LeaveRefresh(HWND hDlg);
    // Polling thread, inside a refresh: shows the driver's value of a target
    // on its control, unless the user's choice for it still waits.
    void ShowSetting(HWND hDlg, SettingsTarget target, LONG lDriverValue);

    // UI thread: one user action, sent now or right after the refresh in
    // progress.
    void Act(CEndpointInfo* pInfo, HWND hDlg, SettingsControl control, LONG lValue);
    // UI thread: sends what waits, if no refresh holds the gate.
    void RunPending(CEndpointInfo* pInfo, HWND hDlg);
    // UI thread, closing: sends what waits, serving the refresh in progress
    // until it is done.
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
    void File(SettingsAction action, bool bDuringRefresh);
    bool Pop(SettingsAction* pAction);
    void SendPendingOwned(CEndpointInfo* pInfo, HWND hDlg);

    // Owner in the low bits, the number of waiting actions above them: one
    // word, so that a refresh leaving the gate sees every action filed while
    // it held it.
    std::atomic<ULONG> m_ulState;

    // Per target, for the refresh on the other thread: how many actions
    // wait, the user's latest choice, and the driver's value last shown.
    std::atomic<LONG> m_acWaiting[kTargets];
    std::atomic<LONG> m_alChoice[kTargets];
    std::atomic<LONG> m_alDriver[kTargets];
    // Counts every action filed; tells a refresh that a click came while it
    // was setting that control.
    std::atomic<ULONG> m_ulFiled;

    // UI thread only.
    SettingsAction m_aQueue[kQueueSize];
    int m_iHead;
    int m_cQueued;
    bool m_abOverflow[kTargets];
    LONG m_alOverflow[kTargets];
    // Targets with an action filed while a refresh held the gate.
    bool m_abHeldBack[kTargets];
};
