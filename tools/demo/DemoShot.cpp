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
// It works in the display's own pixels (DPI-aware), so that on a scaled
// display the rectangle it copies is the window's.
// A capture of one colour shows no window (a display other than the one the
// window is on gives a black picture): it is refused, and no file is written.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "AppProcess.h"
#include "resource.h"

namespace {

enum class Picture { Saved, Blank, NotSaved };

// True when every pixel of the rows has the colour of the first one.
bool OneColour(const BYTE* pbPixels, int cx, int cy, DWORD cbRow) {
    for (int y = 0; y < cy; ++y) {
        const BYTE* pbRow = pbPixels + y * cbRow;
        for (int x = 0; x < cx; ++x) {
            if (memcmp(pbRow + x * 3, pbPixels, 3) != 0) {
                return false;
            }
        }
    }
    return true;
}

Picture SaveWindowPicture(HWND hWnd, const char* pszPath) {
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
    Picture result = Picture::NotSaved;
    if (hBitmap != nullptr) {
        HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
        BitBlt(hMemory, 0, 0, cx, cy, hScreen, rc.left, rc.top, SRCCOPY);
        GdiFlush();
        SelectObject(hMemory, hOld);
        const DWORD cbRow = (cx * 3 + 3) & ~3u;
        const DWORD cbPixels = cbRow * cy;
        if (OneColour(static_cast<const BYTE*>(pBits), cx, cy, cbRow)) {
            result = Picture::Blank;
        } else {
            BITMAPFILEHEADER file = {};
            file.bfType = 0x4D42; // "BM"
            file.bfOffBits = sizeof(file) + sizeof(header);
            file.bfSize = file.bfOffBits + cbPixels;
            FILE* pFile = fopen(pszPath, "wb");
            if (pFile != nullptr) {
                bool bWritten = fwrite(&file, sizeof(file), 1, pFile) == 1 &&
                                fwrite(&header, sizeof(header), 1, pFile) == 1 &&
                                fwrite(pBits, cbPixels, 1, pFile) == 1;
                bWritten = fclose(pFile) == 0 && bWritten;
                if (bWritten) {
                    result = Picture::Saved;
                } else {
                    remove(pszPath);
                }
            }
        }
        DeleteObject(hBitmap);
    }
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return result;
}

// The message for a picture that was not saved.
void ReportPicture(Picture result, const char* pszPath) {
    if (result == Picture::Blank) {
        fprintf(stderr,
                "the picture of the window is blank (one colour): this process's display "
                "does not show the window; %s not written\n",
                pszPath);
    } else if (result == Picture::NotSaved) {
        fprintf(stderr, "could not save the picture to %s\n", pszPath);
    }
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
    const Picture result = SaveWindowPicture(hWnd, pszPath);
    ReportPicture(result, pszPath);
    return result == Picture::Saved ? 0 : 1;
}

// Unaware of DPI, the tool would read window rectangles in 96-DPI units
// while the screen it copies from has the display's pixels. Resolved at run
// time: per monitor from Windows 10 (1703), the system's DPI before it.
void BecomeDpiAware() {
    HMODULE hUser = GetModuleHandleA("user32.dll");
    using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto pfnSetContext = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(hUser, "SetProcessDpiAwarenessContext")));
    if (pfnSetContext != nullptr && pfnSetContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        return;
    }
    using SetAwareFn = BOOL(WINAPI*)();
    const auto pfnSetAware = reinterpret_cast<SetAwareFn>(
        reinterpret_cast<void*>(GetProcAddress(hUser, "SetProcessDPIAware")));
    if (pfnSetAware != nullptr) {
        pfnSetAware();
    }
}

} // namespace

int main(int argc, char** argv) {
    BecomeDpiAware();
    // Plain "\n" line ends: in text mode a pipe or a file would get "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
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
    const Picture result = SaveWindowPicture(app.Dialog(), argv[2]);
    ReportPicture(result, argv[2]);
    const bool bSaved = result == Picture::Saved;
    PostMessageA(app.Item(IDOK), BM_CLICK, 0, 0);
    const DWORD dwExitCode = app.WaitForExit(10000);
    printf("demo: window %s, picture %s, program ended with exit code %lu\n",
           bLive ? "live" : "NOT live", bSaved ? "saved" : "NOT saved", dwExitCode);
    return bLive && bSaved && dwExitCode == 0 ? 0 : 1;
}
