/*
 * Turns dialog events into calls to the gate in pInfo, which gets the control and its new value;
 * nothing is stored here. A click handler reads the box as it stands when called, while the
 * slider's level comes from the caller.
 */
#include "ControlHandlers.h"

#include "EndpointInfo.h"
#include "resource.h"

namespace {

BOOL IsTicked(HWND hDlg, int idControl) {
    // An indeterminate box counts as not ticked.
    return IsDlgButtonChecked(hDlg, idControl) == BST_CHECKED ? TRUE : FALSE;
}

} // namespace

int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg) {
    pInfo->m_Gate.Act(pInfo, hDlg, SettingsControl::Spatial, IsTicked(hDlg, IDC_SPATIAL));
    return 0;
}

int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg) {
    pInfo->m_Gate.Act(pInfo, hDlg, SettingsControl::NaturalBass, IsTicked(hDlg, IDC_NATURAL_BASS));
    return 0;
}

void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel, const SliderHold& hold) {
    pInfo->m_Gate.Act(pInfo, pInfo->m_hDlg, SettingsControl::BassBoost, iLevel, hold);
}
