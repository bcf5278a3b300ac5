#include "WriteBack.h"

#include "DebugTrace.h"
#include "EndpointInfo.h"

BOOL CEndpointInfo::OnApply(SendOutcome* pOutcome) {
    DebugTrace(" CVireloPropPage::OnApply \n");
    SendOutcome outcome = SendOutcome::NotSendable;
    // Only the driver's own record goes back to it (EndpointInfo.cpp).
    if (m_bRecordValid) {
        DWORD cbReturned = 0;
        BOOL bTaken = FALSE;
        if (m_Link.m_ulDriverVersion == DRIVER_VERSION_2) {
            // The endpoint the read asked for, also when no new ID came with
            // it: its settings are the ones this record holds.
            m_Link.m_EndpointSettings.ullEndpointIdAddress =
                reinterpret_cast<ULONG_PTR>(m_wszReadId);
            m_Link.m_EndpointSettings.Settings = m_Link.m_Settings;
            bTaken = m_Link.Request(IOCTL_SET_ENDPOINT_SETTINGS, &m_Link.m_EndpointSettings,
                                    sizeof(m_Link.m_EndpointSettings), nullptr, 0, &cbReturned);
        } else {
            bTaken = m_Link.Request(IOCTL_SET_EFFECT_SETTINGS, &m_Link.m_Settings,
                                    sizeof(m_Link.m_Settings), nullptr, 0, &cbReturned);
        }
        outcome = bTaken ? SendOutcome::Taken : SendOutcome::NotTaken;
    }
    if (pOutcome != nullptr) {
        *pOutcome = outcome;
    }
    return TRUE;
}

namespace {

// Sets the toggle and the record words of one action; sends nothing.
void ApplyToRecord(CEndpointInfo* pInfo, const SettingsAction& action) {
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
}

// What a set changes before it goes out; put back when the driver did not
// take it. Past the end of a later short reply those words would otherwise
// be shown, and sent again, as the driver's.
struct DriverStateCopy {
    explicit DriverStateCopy(const CEndpointInfo& info)
        : settings(info.m_Link.m_Settings), endpointSettings(info.m_Link.m_EndpointSettings),
          bSseOn(info.m_bSseOn), bHeadphoneOn(info.m_bHeadphoneOn),
          bNaturalBassOn(info.m_bNaturalBassOn) {}
    void PutBack(CEndpointInfo& info) const {
        info.m_Link.m_Settings = settings;
        info.m_Link.m_EndpointSettings = endpointSettings;
        info.m_bSseOn = bSseOn;
        info.m_bHeadphoneOn = bHeadphoneOn;
        info.m_bNaturalBassOn = bNaturalBassOn;
    }

    EFFECT_SETTINGS settings;
    ENDPOINT_EFFECT_SETTINGS endpointSettings;
    BOOL bSseOn;
    BOOL bHeadphoneOn;
    BOOL bNaturalBassOn;
};

} // namespace

SendOutcome SendActions(CEndpointInfo* pInfo, const SettingsAction* pActions, int cActions) {
    const DriverStateCopy before(*pInfo);
    for (int k = 0; k < cActions; ++k) {
        ApplyToRecord(pInfo, pActions[k]);
    }
    SendOutcome outcome = SendOutcome::NotTaken;
    pInfo->OnApply(&outcome);
    if (outcome != SendOutcome::Taken) {
        before.PutBack(*pInfo);
    }
    return outcome;
}
