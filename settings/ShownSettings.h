// What each setting control shows, and what the driver holds as far as the
// window knows (UI thread only, but for the refresh's hand-off).
// ShownSettings.cpp states the rules.
#pragma once

#include <windows.h>
#include <atomic>
#include "SettingsAction.h"

// The spatial checkbox's label in each mode.
extern const char kHeadphoneLabel[];
extern const char kSpeakerLabel[];

// Sets a control's text only when it differs from what it shows.
void ShowControlText(HWND hDlg, int idControl, const char* pszText);

class CShownSettings {
public:
    CShownSettings();
    CShownSettings(const CShownSettings&) = delete;
    CShownSettings& operator=(const CShownSettings&) = delete;

    // The refresh's hand-off. Offer, on the refresh's thread, leaves the
    // driver's value of a target while that thread asks the UI thread to
    // show it, and takes it back once asked; TakeOffer, on the UI thread,
    // takes it once, and gives false when nothing was offered.
    void Offer(SettingsTarget target, LONG lDriverValue);
    void Withdraw() {
        m_bOffered.store(false);
        m_iOfferedReachable.store(kNoOffer);
    }
    bool TakeOffer(SettingsTarget* pTarget, LONG* plDriverValue);
    // The same for whether the driver could be shown.
    void OfferReachable(bool bReachable) { m_iOfferedReachable.store(bReachable ? 1 : 0); }
    bool TakeReachableOffer(bool* pbReachable);

    // Whether each setting control already takes input, or is greyed, as
    // bReachable says; on any thread, since it only asks.
    static bool ReachableShown(HWND hDlg, bool bReachable);
    // The setting controls take input again, or are greyed.
    void ShowReachable(HWND hDlg, bool bReachable);
    // The window holds the keyboard focus itself while they are greyed.
    bool Greyed() const { return m_bGreyed; }

    // The target a spatial click changes: the mode whose tick the box shows.
    SettingsTarget SpatialTarget() const {
        return m_bBoxShowsHeadphone ? SettingsTarget::Headphone : SettingsTarget::Sse;
    }
    // The driver's value of a target, as the refresh read it. bWaiting: an
    // action on it waits, and its control keeps the user's choice;
    // bSliderHeld: a gesture holds the slider, which it leaves alone.
    void ShowDriverValue(HWND hDlg, SettingsTarget target, LONG lDriverValue, bool bWaiting,
                         bool bSliderHeld);
    // The user's action, filed to go out; bHeldBack: a refresh held the
    // gate.
    void NoteChoice(const SettingsAction& action, bool bHeldBack);
    // An action the driver took: its value is the driver's from now on.
    void NoteTaken(const SettingsAction& action);
    // Once what waited has gone: each control whose held-back action could
    // not go out shows the driver's state again.
    void PutBackWhatWasNotSent(HWND hDlg, const bool abNotSent[kSettingsTargets], bool bSliderHeld);
    // The level the slider is to show.
    LONG LevelInView(bool bWaiting) const;

private:
    LONG ValueInView(SettingsTarget target, bool bWaiting) const;
    bool IsShown(SettingsTarget target) const;
    void ShowOnControl(HWND hDlg, SettingsTarget target, LONG lValue);

    // Per target: the user's latest choice, the driver's state (its last
    // read, and every set it took since), and whether an action was filed
    // while a refresh held the gate.
    LONG m_alChoice[kSettingsTargets];
    LONG m_alDriver[kSettingsTargets];
    bool m_abHeldBack[kSettingsTargets];
    // The mode whose toggle the spatial box's tick shows.
    bool m_bBoxShowsHeadphone;
    bool m_bGreyed;
    // The control the greying took the focus from.
    HWND m_hFocusTaken;

    // The hand-off: written on the refresh's thread before it asks the UI
    // thread, taken once there.
    SettingsTarget m_offeredTarget;
    LONG m_lOfferedValue;
    std::atomic<bool> m_bOffered;
    static constexpr int kNoOffer = -1;
    std::atomic<int> m_iOfferedReachable;
};
