#include "WriteBack.h"

#include "DebugTrace.h"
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

void ApplyAction(CEndpointInfo* pInfo, const SettingsAction& action) {
    EFFECT_SETTINGS& settings = pInfo->m_Link.m_Settings;
    switch (action.target) {
    case SettingsTarget::Headphone:
        pInfo->m_bHeadphoneOn = action.lValue;
        settings.ulHeadphoneCompanion2 = pInfo->m_bHeadphoneOn;
        settings.ulHeadphoneEnable = pInfo->m_bHeadphoneOn;
        settings.ulHeadphoneCompanion1 = pInfo->m_bHeadphoneOn;
        break;
    case SettingsTarget::Sse:
        pInfo->m_bSseOn = action.lValue;
        settings.ulSseEnable = pInfo->m_bSseOn;
        break;
    case SettingsTarget::NaturalBass:
        pInfo->m_bNaturalBassOn = action.lValue;
        settings.ulNaturalBassEnable = pInfo->m_bNaturalBassOn;
        break;
    default:
        settings.ulBassBoostLevel = static_cast<ULONG>(action.lValue);
        break;
    }
    pInfo->OnApply();
}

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

void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel) {
    pInfo->m_Gate.Act(pInfo, pInfo->m_hDlg, SettingsControl::BassBoost, iLevel);
}
