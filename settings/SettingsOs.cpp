#include "SettingsOs.h"

namespace {

UINT WINAPI DpiForWindow(HWND hWnd) {
    // Windows 10 (1607) and later; before it, every window of a DPI-aware
    // process has the system's DPI, the screen's.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto pfnGetDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    UINT uDpi = pfnGetDpiForWindow != nullptr ? pfnGetDpiForWindow(hWnd) : 0;
    if (uDpi == 0) {
        HDC hScreen = GetDC(nullptr);
        if (hScreen != nullptr) {
            uDpi = static_cast<UINT>(GetDeviceCaps(hScreen, LOGPIXELSY));
            ReleaseDC(nullptr, hScreen);
        }
    }
    return uDpi != 0 ? uDpi : USER_DEFAULT_SCREEN_DPI;
}

} // namespace

const SettingsOs kRealSettingsOs = {
    ::CoCreateInstance,
    ::CoTaskMemFree,
    ::GetModuleHandleA,
    DpiForWindow,
};

SettingsOs g_SettingsOs = kRealSettingsOs;
