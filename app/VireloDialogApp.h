// The application object and the start-up that runs the whole program.
#pragma once

#include <process.h>
#include "afxwin.h"

class CCVireloDialogApp : public CWinApp {
public:
    CCVireloDialogApp() noexcept;
    ~CCVireloDialogApp() override = default;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CCVireloDialogApp theApp;

// Runs the program from the single-instance guard to the end of the message
// loop. Shaped like WinMain; only the instance handle is read.
int DialogWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR pszCmdLine, int nCmdShow);

// The hidden main window; kept, never used.
extern HWND g_hMainWnd;

// Starts the polling thread: the runtime's _beginthreadex. Only start-up
// tests replace it, to see a thread that cannot start.
extern decltype(&_beginthreadex) g_pfnBeginThreadEx;
