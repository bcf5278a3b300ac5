// Keeps a control handler and a refresh from working on the controller at
// the same time, without ever letting the UI thread wait for a refresh.
//
// A refresh on the polling thread changes the dialog's controls, and each of
// those calls waits for the UI thread; so the UI thread must not block on
// the refresh. Instead:
//   - the polling thread holds the gate for a whole refresh, from clearing
//     the toggles to the last control; it may wait for a handler, which is
//     short and never waits on the polling thread;
//   - a handler on the UI thread files its action (the box's new state, the
//     slider's level) and only tries the gate; when a refresh holds it, the
//     action stays filed and the refresh, on leaving, posts
//     WM_APP_RUN_PENDING so the UI thread applies it right after.
// A handler therefore never sees a half-done refresh (toggles cleared, a
// device handle being replaced, an ID string being freed), and a refresh
// never sees a half-done handler.
#pragma once

#include <windows.h>
#include <atomic>

// Posted to the dialog when filed actions wait to be applied.
#define WM_APP_RUN_PENDING (WM_APP + 1)

enum class SettingsAction { Spatial, NaturalBass, BassBoost, Count };

class CSettingsGate {
public:
    CSettingsGate();
    CSettingsGate(const CSettingsGate&) = delete;
    CSettingsGate& operator=(const CSettingsGate&) = delete;

    // Polling thread.
    void EnterRefresh();
    void LeaveRefresh(HWND hDlg);

    // UI thread.
    void File(SettingsAction action, LONG lValue);
    // Takes the filed value of an action; false when none is filed.
    bool Take(SettingsAction action, LONG* plValue);
    bool TryEnterActions();
    void LeaveActions();

private:
    static constexpr unsigned long long kFiled = 1ull << 32;

    SRWLOCK m_Lock;
    // Per action: kFiled | the value's 32 bits, or 0 when nothing is filed.
    std::atomic<unsigned long long> m_aFiled[static_cast<int>(SettingsAction::Count)];
};
