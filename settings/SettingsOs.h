// The Core Audio and module calls behind the controller and the refresh.
// Production code uses the real ones; unit tests swap in fakes to reach
// failures that a real machine does not show on demand.
#pragma once

#include <windows.h>
#include <objbase.h>

struct SettingsOs {
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::CoTaskMemFree) CoTaskMemFree;
    decltype(&::GetModuleHandleA) GetModuleHandleA;
    // The DPI the window is laid out at; 96 for a process unaware of DPI.
    UINT(WINAPI* GetDpiForWindow)(HWND hWnd);
};

extern const SettingsOs kRealSettingsOs;

extern SettingsOs g_SettingsOs;
