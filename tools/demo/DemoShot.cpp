// Pictures of the settings window, as .bmp files.
//
//   demo_shot.exe PATH\Tandrel64.exe OUT.bmp
//     starts the program, waits until its first refresh shows the driver's
//     state, saves a picture of its window and closes it the way a user
//     would. The run command's picture when there is no display to show on.
//   demo_shot.exe --window OUT.bmp
//     saves a picture of the program's window as it is open now (after a
//     second, so that the window has caught up with a change just made to
//     the driver). The command behind "tools/sim.sh shot".
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "AppProcess.h"
#include "resource.h"

namespace {

bool SaveWindowPicture(HWND hWnd, const char* pszPath) {
    RECT rc;
    GetWindowRect(hWnd, &rc);
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = cx;
    header.biHeight = cy; // bottom-up, as a .bmp file holds it
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hScreen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &pBits, nullptr, 0);
    bool bSaved = false;
    if (hBitmap != nullptr) {
        HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
        BitBlt(hMemory, 0, 0, cx, cy, hScreen, rc.left, rc.top, SRCCOPY);
        SelectObject(hMemory, hOld);
        const DWORD cbRow = (cx * 3 + 3) & ~3u;
        const DWORD cbPixels = cbRow * cy;
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42; // "BM"
        file.bfOffBits = sizeof(file) + sizeof(header);
        file.bfSize = file.bfOffBits + cbPixels;
        FILE* pFile = fopen(pszPath, "wb");
        if (pFile != nullptr) {
            bSaved = fwrite(&file, sizeof(file), 1, pFile) == 1 &&
                     fwrite(&header, sizeof(header), 1, pFile) == 1 &&
                     fwrite(pBits, cbPixels, 1, pFile) == 1;
            bSaved = fclose(pFile) == 0 && bSaved;
        }
        DeleteObject(hBitmap);
    }
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return bSaved;
}

BOOL CALLBACK FindProgramWindow(HWND hWnd, LPARAM lParam) {
    char szTitle[64] = "";
    GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
    if (strcmp(szTitle, "Virelo Setting") != 0 || !IsWindowVisible(hWnd)) {
        return TRUE;
    }
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == nullptr) {
        return TRUE;
    }
    char szPath[MAX_PATH] = "";
    DWORD cchPath = sizeof(szPath);
    if (QueryFullProcessImageNameA(hProcess, 0, szPath, &cchPath) &&
        strstr(szPath, "Tandrel64.exe") != nullptr) {
        *reinterpret_cast<HWND*>(lParam) = hWnd;
    }
    CloseHandle(hProcess);
    return TRUE;
}

int PictureOfOpenWindow(const char* pszPath) {
    // Two polls of the program and the repaint after them.
    Sleep(1000);
    HWND hWnd = nullptr;
    EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&hWnd));
    if (hWnd == nullptr) {
        fprintf(stderr, "the settings window is not open\n");
        return 1;
    }
    if (!SaveWindowPicture(hWnd, pszPath)) {
        fprintf(stderr, "could not save the picture to %s\n", pszPath);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--window") == 0) {
        return PictureOfOpenWindow(argv[2]);
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s PATH_TO_Tandrel64.exe OUT.bmp | --window OUT.bmp\n", argv[0]);
        return 2;
    }
    CAppProcess app;
    if (!app.Start(argv[1])) {
        fprintf(stderr, "demo: the settings window did not appear\n");
        return 1;
    }
    const bool bLive = WaitUntil(
        [&] {
            return app.Text(IDC_SPATIAL) != "Virelo Vadev Erudu Rodorozo" &&
                   SendMessageA(app.Item(IDC_LOGO), STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
        },
        kAppStuckMs);
    if (!bLive) {
        fprintf(stderr, "demo: the window does not show the driver's state\n");
    }
    Sleep(300); // let the last repaint land
    const bool bSaved = SaveWindowPicture(app.Dialog(), argv[2]);
    PostMessageA(app.Item(IDOK), BM_CLICK, 0, 0);
    const DWORD dwExitCode = app.WaitForExit(10000);
    printf("demo: window %s, picture %s, program ended with exit code %lu\n",
           bLive ? "live" : "NOT live", bSaved ? "saved" : "NOT saved", dwExitCode);
    return bLive && bSaved && dwExitCode == 0 ? 0 : 1;
}
