// What the setting controls show. The rules:
//
// 1. The refresh shows each setting through the UI thread, which decides
//    what the control shows and changes it in one step, so no user input
//    comes between the two. The spatial box's label, tick and mode change
//    together; every spatial click drives the toggle whose tick the box
//    showed. The value waits in the hand-off, and the message that asks the
//    UI thread carries nothing, so only the refresh's own requests show
//    anything.
// 2. While an action on a control waits, a refresh shows the user's choice
//    on that control, not the driver's older state, so the next click
//    toggles what the user last chose. A refresh that switched the mode
//    shows the new mode's toggle. While a gesture holds the slider
//    (SliderGesture.h), a refresh leaves the slider and its level text
//    alone.
// 3. An action held back by a refresh that could not go out puts the
//    driver's state back on its control: its last read, with every set it
//    took since. One that was sent, or that the driver refused, leaves the
//    user's choice until the next refresh.
// 4. The setting controls are greyed and enabled on the UI thread, like
//    everything else they show: a window keeps the focus when it is greyed
//    from another thread, and takes keys. A greyed control never keeps the
//    focus: the window holds it itself (on OK, which a greyed window would
//    otherwise hand it to, Space would close the window), and gives it back
//    to that control when the driver answers again, unless the user has
//    moved it meanwhile.
#include "ShownSettings.h"

#include <commctrl.h>
#include <string.h>
#include "LevelText.h"
#include "resource.h"

namespace {

// Greyed, in this order, when the driver cannot be shown.
const int kSettingControls[] = {
    IDC_SPATIAL,          IDC_NATURAL_BASS,     IDC_BASS_BOOST,
    IDC_BASS_BOOST_VALUE, IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE,
};

} // namespace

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

CShownSettings::CShownSettings()
    : m_alChoice(), m_alDriver(), m_abHeldBack(), m_bBoxShowsHeadphone(false), m_bGreyed(false),
      m_hFocusTaken(nullptr), m_offeredTarget(SettingsTarget::Sse), m_lOfferedValue(0),
      m_bOffered(false), m_iOfferedReachable(kNoOffer) {}

void CShownSettings::Offer(SettingsTarget target, LONG lDriverValue) {
    m_offeredTarget = target;
    m_lOfferedValue = lDriverValue;
    m_bOffered.store(true);
}

bool CShownSettings::TakeOffer(SettingsTarget* pTarget, LONG* plDriverValue) {
    if (!m_bOffered.exchange(false)) {
        return false;
    }
    *pTarget = m_offeredTarget;
    *plDriverValue = m_lOfferedValue;
    return true;
}

bool CShownSettings::TakeReachableOffer(bool* pbReachable) {
    const int iOffered = m_iOfferedReachable.exchange(kNoOffer);
    if (iOffered == kNoOffer) {
        return false;
    }
    *pbReachable = iOffered != 0;
    return true;
}

bool CShownSettings::ReachableShown(HWND hDlg, bool bReachable) {
    for (int idControl : kSettingControls) {
        if (!IsWindowEnabled(GetDlgItem(hDlg, idControl)) != !bReachable) {
            return false;
        }
    }
    return true;
}

void CShownSettings::ShowReachable(HWND hDlg, bool bReachable) {
    m_bGreyed = !bReachable;
    HWND hFocus = GetFocus();
    if (!bReachable) {
        for (int idControl : kSettingControls) {
            if (hFocus != nullptr && GetDlgItem(hDlg, idControl) == hFocus) {
                m_hFocusTaken = hFocus;
                SetFocus(hDlg);
            }
        }
    }
    for (int idControl : kSettingControls) {
        HWND hControl = GetDlgItem(hDlg, idControl);
        if (!IsWindowEnabled(hControl) != !bReachable) {
            EnableWindow(hControl, bReachable);
        }
    }
    if (bReachable && m_hFocusTaken != nullptr) {
        if (GetFocus() == hDlg) {
            SendMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_hFocusTaken), TRUE);
        }
        m_hFocusTaken = nullptr;
    }
}

void CShownSettings::ShowDriverValue(HWND hDlg, SettingsTarget target, LONG lDriverValue,
                                     bool bWaiting, bool bSliderHeld) {
    m_alDriver[static_cast<int>(target)] = lDriverValue;
    if (target == SettingsTarget::BassBoost && bSliderHeld) {
        return;
    }
    ShowOnControl(hDlg, target, ValueInView(target, bWaiting));
}

void CShownSettings::NoteChoice(const SettingsAction& action, bool bHeldBack) {
    const int i = static_cast<int>(action.target);
    m_alChoice[i] = action.lValue;
    m_abHeldBack[i] = m_abHeldBack[i] || bHeldBack;
}

void CShownSettings::NoteTaken(const SettingsAction& action) {
    m_alDriver[static_cast<int>(action.target)] = action.lValue;
}

void CShownSettings::PutBackWhatWasNotSent(HWND hDlg, const bool abNotSent[kSettingsTargets],
                                           bool bSliderHeld) {
    for (int i = 0; i < kSettingsTargets; ++i) {
        const auto target = static_cast<SettingsTarget>(i);
        const bool bHeldSlider = target == SettingsTarget::BassBoost && bSliderHeld;
        if (m_abHeldBack[i] && abNotSent[i] && IsShown(target) && !bHeldSlider) {
            ShowOnControl(hDlg, target, m_alDriver[i]);
        }
        m_abHeldBack[i] = false;
    }
}

LONG CShownSettings::LevelInView(bool bWaiting) const {
    return ValueInView(SettingsTarget::BassBoost, bWaiting);
}

// What the control shows while no gesture holds it: the user's choice while
// an action on it waits, else the driver's state.
LONG CShownSettings::ValueInView(SettingsTarget target, bool bWaiting) const {
    const int i = static_cast<int>(target);
    return bWaiting ? m_alChoice[i] : m_alDriver[i];
}

bool CShownSettings::IsShown(SettingsTarget target) const {
    switch (target) {
    case SettingsTarget::Sse:
        return !m_bBoxShowsHeadphone;
    case SettingsTarget::Headphone:
        return m_bBoxShowsHeadphone;
    default:
        return true;
    }
}

void CShownSettings::ShowOnControl(HWND hDlg, SettingsTarget target, LONG lValue) {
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
