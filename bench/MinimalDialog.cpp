// The floor of the start-up figure: a modeless dialog that shows itself,
// fills in one text and runs its message loop, with the same compiler,
// runtime and linking as the program.
#include <windows.h>

namespace {

const int kIdDialog = 101;
const int kIdText = 1006;

INT_PTR CALLBACK MinimalDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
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

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    HWND hDlg =
        CreateDialogParamA(hInstance, MAKEINTRESOURCEA(kIdDialog), nullptr, MinimalDlgProc, 0);
    if (hDlg == nullptr) {
        return 1;
    }
    ShowWindow(hDlg, SW_SHOWNORMAL);
    UpdateWindow(hDlg);
    SetDlgItemTextA(hDlg, kIdText, "3");
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}
