#include "SettingsView.h"

#include <commctrl.h>
#include "DebugTrace.h"
#include "DriverOs.h"
#include "DriverProtocol.h"
#include "LevelText.h"
#include "LogoScale.h"
#include "SettingsOs.h"
#include "resource.h"

namespace {

HBITMAP LoadLogo(HWND hDlg, int idBitmap) {
    const LPCSTR pszBitmap = MAKEINTRESOURCEA(idBitmap);
    HBITMAP hBitmap = LoadBitmapA(g_SettingsOs.GetModuleHandleA("Tandrel.exe"), pszBitmap);
    if (hBitmap == nullptr) {
        hBitmap = LoadBitmapA(g_SettingsOs.GetModuleHandleA("Tandrel64.exe"), pszBitmap);
    }
    if (hBitmap == nullptr) {
        // A renamed exe still carries its logos.
        hBitmap = LoadBitmapA(g_SettingsOs.GetModuleHandleA(nullptr), pszBitmap);
    }
    if (hBitmap == nullptr) {
        return nullptr;
    }
    // At the scale of the controls beside it; at 96 DPI the bitmap itself.
    HBITMAP hScaled = ScaleBitmapToDpi(hBitmap, g_SettingsOs.GetDpiForWindow(hDlg));
    return hScaled != nullptr ? hScaled : hBitmap;
}

// Asks the capability device for the tier and shows its logo.
bool ShowTierLogo(HWND hDlg) {
    HDEVINFO hDevInfo = g_DriverOs.SetupDiGetClassDevsA(&GUID_PLATFORM_INTERFACE, nullptr, nullptr,
                                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        return false;
    }
    HANDLE hCapability = OpenDeviceInterface(hDevInfo, GUID_PLATFORM_INTERFACE);
    if (hCapability == INVALID_HANDLE_VALUE) {
        return false;
    }

    bool bShown = false;
    ULONG ulVireloSettings = 0;
    DWORD cbReturned = 0;
    if (g_DriverOs.DeviceIoControl(hCapability, IOCTL_GET_PLATFORM_FLAGS, nullptr, 0,
                                   &ulVireloSettings, sizeof(ulVireloSettings), &cbReturned,
                                   nullptr)) {
        DebugTrace(" ulVireloSettings =%lx\n", ulVireloSettings);
        const EffectTier tier = DecodePlatformFlags(ulVireloSettings);
        if (tier != EffectTier::None) {
            HBITMAP hLogo = LoadLogo(hDlg, tier == EffectTier::HomeTheater ? IDB_LOGO_HOME_THEATER
                                                                           : IDB_LOGO_SOUND_ROOM);
            if (hLogo != nullptr) {
                auto hReplaced = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
                    hDlg, IDC_LOGO, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hLogo)));
                if (hReplaced != nullptr) {
                    DeleteObject(hReplaced);
                }
                bShown = true;
            }
        }
    }
    g_DriverOs.CloseHandle(hCapability);
    return bShown;
}

} // namespace

int UpdateSettingsView(CEndpointInfo* pInfo, HWND hDlg) {
    if (!ShowTierLogo(hDlg) || !pInfo->m_Link.Open() ||
        FAILED(pInfo->GetDefaultDevEndpStringId())) {
        // The device opened next counts as another one.
        pInfo->DriverLost();
        pInfo->m_Gate.SetShownGeneration(pInfo->m_ulDriverGeneration);
        pInfo->m_Gate.ShowReachable(hDlg, false);
        return 0;
    }

    const EFFECT_SETTINGS& settings = pInfo->m_Link.m_Settings;
    pInfo->m_bHeadphoneMode = settings.ulHeadphoneJack != 0 ? TRUE : FALSE;
    DebugTrace(" %s\n", PlatformName(settings.ulPlatform));

    // The UI thread shows each: the label and tick of the spatial box in one
    // step, and a control whose user action still waits keeps the user's
    // choice.
    CSettingsGate& gate = pInfo->m_Gate;
    if (pInfo->m_bHeadphoneMode) {
        gate.ShowSetting(hDlg, SettingsTarget::Headphone, pInfo->m_bHeadphoneOn);
    } else {
        gate.ShowSetting(hDlg, SettingsTarget::Sse, pInfo->m_bSseOn);
    }
    gate.ShowSetting(hDlg, SettingsTarget::NaturalBass, pInfo->m_bNaturalBassOn);
    SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETRANGE, FALSE,
                        MAKELPARAM(kBassBoostMinLevel, kBassBoostMaxLevel));
    gate.ShowSetting(hDlg, SettingsTarget::BassBoost, static_cast<LONG>(settings.ulBassBoostLevel));
    gate.SetShownGeneration(pInfo->m_ulDriverGeneration);

    // One missed poll must not leave the window refusing every change.
    gate.ShowReachable(hDlg, true);
    return 1;
}
