// The floor of the start-up figure: a modeless dialog that shows itself,
// fills in one text and runs its message loop, with the same compiler,
// runtime and linking as the program.
#include <windows.h>
#include "FloorDialog.h"

namespace {

const int kIdDialog = 101;
const int kIdText = 1006;

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    HWND hDlg =
        CreateDialogParamA(hInstance, MAKEINTRESOURCEA(kIdDialog), nullptr, FloorDlgProc, 0);
    if (hDlg == nullptr) {
        return 1;
    }
    ShowWindow(hDlg, SW_SHOWNORMAL);
    UpdateWindow(hDlg);
    SetDlgItemTextA(hDlg, kIdText, "3");
    return RunFloorLoop(hDlg);
}
