// What the start-up floors share: a dialog procedure that only closes, and
// the message loop, both as plain as a dialog program can have them.
#pragma once

#include <windows.h>

inline INT_PTR CALLBACK FloorDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
    switch (uMsg) {
    case WM_COMMAND:
        if (wParam == IDOK) {
            DestroyWindow(hDlg);
        }
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hDlg);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

inline int RunFloorLoop(HWND hDlg) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}
