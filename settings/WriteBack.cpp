#include "WriteBack.h"

#include <commctrl.h>
#include "DebugTrace.h"
#include "LevelText.h"
#include "resource.h"

BOOL CEndpointInfo::OnApply() {
    DebugTrace(" CVireloPropPage::OnApply \n");
    if (!m_bRecordValid) {
        // Nothing read, or the last read failed: the record is not the
        // driver's, and sending it would overwrite the driver's settings.
        return TRUE;
    }
    DWORD cbReturned = 0;
    if (m_Link.m_ulDriverVersion == DRIVER_VERSION_2) {
        m_Link.m_EndpointSettings.ullEndpointIdAddress =
            reinterpret_cast<ULONG_PTR>(m_pwszDeviceId);
        m_Link.m_EndpointSettings.Settings = m_Link.m_Settings;
        m_Link.Request(IOCTL_SET_ENDPOINT_SETTINGS, &m_Link.m_EndpointSettings,
                       sizeof(m_Link.m_EndpointSettings), nullptr, 0, &cbReturned);
    } else {
        m_Link.Request(IOCTL_SET_EFFECT_SETTINGS, &m_Link.m_Settings, sizeof(m_Link.m_Settings),
                       nullptr, 0, &cbReturned);
    }
    return TRUE;
}

namespace {

void ApplySpatial(CEndpointInfo* pInfo, BOOL bNewState) {
    EFFECT_SETTINGS& settings = pInfo->m_Link.m_Settings;
    if (pInfo->m_bHeadphoneMode) {
        pInfo->m_bHeadphoneOn = bNewState;
        settings.ulHeadphoneCompanion2 = pInfo->m_bHeadphoneOn;
        settings.ulHeadphoneEnable = pInfo->m_bHeadphoneOn;
        settings.ulHeadphoneCompanion1 = pInfo->m_bHeadphoneOn;
    } else {
        pInfo->m_bSseOn = bNewState;
        settings.ulSseEnable = pInfo->m_bSseOn;
    }
    pInfo->OnApply();
}

void ApplyNaturalBass(CEndpointInfo* pInfo, BOOL bNewState) {
    pInfo->m_bNaturalBassOn = bNewState;
    pInfo->m_Link.m_Settings.ulNaturalBassEnable = pInfo->m_bNaturalBassOn;
    pInfo->OnApply();
}

void ApplyBassBoost(CEndpointInfo* pInfo, LONG lLevel) {
    pInfo->m_Link.m_Settings.ulBassBoostLevel = static_cast<ULONG>(lLevel);
    pInfo->OnApply();
}

BOOL IsTicked(HWND hDlg, int idControl) {
    // An indeterminate box counts as not ticked.
    return IsDlgButtonChecked(hDlg, idControl) == BST_CHECKED ? TRUE : FALSE;
}

} // namespace

void RunPendingActions(CEndpointInfo* pInfo, HWND hDlg, bool bShowChoice) {
    CSettingsGate& gate = pInfo->m_Gate;
    if (!gate.TryEnterActions()) {
        return; // the refresh posts WM_APP_RUN_PENDING when it is done
    }
    LONG lValue = 0;
    if (gate.Take(SettingsAction::Spatial, &lValue)) {
        ApplySpatial(pInfo, lValue);
        if (bShowChoice) {
            CheckDlgButton(hDlg, IDC_SPATIAL, lValue ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    if (gate.Take(SettingsAction::NaturalBass, &lValue)) {
        ApplyNaturalBass(pInfo, lValue);
        if (bShowChoice) {
            CheckDlgButton(hDlg, IDC_NATURAL_BASS, lValue ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    if (gate.Take(SettingsAction::BassBoost, &lValue)) {
        ApplyBassBoost(pInfo, lValue);
        if (bShowChoice) {
            SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETPOS, TRUE, lValue);
            LevelText text(lValue);
            SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, text.psz());
        }
    }
    gate.LeaveActions();
}

int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg) {
    pInfo->m_Gate.File(SettingsAction::Spatial, IsTicked(hDlg, IDC_SPATIAL));
    RunPendingActions(pInfo, hDlg, false);
    return 0;
}

int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg) {
    pInfo->m_Gate.File(SettingsAction::NaturalBass, IsTicked(hDlg, IDC_NATURAL_BASS));
    RunPendingActions(pInfo, hDlg, false);
    return 0;
}

void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel) {
    pInfo->m_Gate.File(SettingsAction::BassBoost, iLevel);
    // No dialog handle here; a deferred level is shown again by the
    // dialog's WM_APP_RUN_PENDING.
    RunPendingActions(pInfo, pInfo->m_hDlg, false);
}
