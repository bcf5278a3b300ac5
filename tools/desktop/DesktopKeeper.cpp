// Holds the prefix's virtual desktop open for a test run. Wine starts the
// desktop with the first window and ends it with the last; programs that
// start at the same moment as the desktop can fail to create their windows,
// so the test environment starts the desktop once, up front, and keeps it.
//
//   desktop_keeper.exe READY_FILE   (runs until the wineserver stops)
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s READY_FILE\n", argv[0]);
        return 2;
    }
    HWND hWnd = CreateWindowExA(0, "STATIC", "desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, nullptr, nullptr);
    if (hWnd == nullptr) {
        return 1;
    }
    FILE* pReady = fopen(argv[1], "w");
    if (pReady != nullptr) {
        fclose(pReady);
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    return 0;
}
