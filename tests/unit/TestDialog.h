// The settings dialog built from the exe's own template, for tests that
// need real controls.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include "HandDown.h"
#include "resource.h"

inline HWND CreateSettingsDialog(DLGPROC pfnProc) {
    static const bool bControlsReady = [] {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)bControlsReady;
    return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS), nullptr,
                              pfnProc, 0);
}

// A procedure that handles nothing, for tests that call the handlers directly.
inline INT_PTR CALLBACK InertDlgProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// Dispatches whatever is queued for this thread; true when WM_QUIT was among it.
inline bool PumpMessages() {
    bool bQuit = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            bQuit = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return bQuit;
}
