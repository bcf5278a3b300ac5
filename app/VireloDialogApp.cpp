/*
 * Starts the settings program and runs it to its end. theApp is built before WinMain and registers
 * itself with the framework, whose AfxWinMain then calls InitInstance. That runs the whole session
 * inside DialogWinMain and returns FALSE, so the process exit code comes from ExitInstance and not
 * from DialogWinMain. DialogWinMain turns away a second instance first, then makes the hidden main
 * window, the settings dialog and the controller, and starts the polling thread last.
 */
#include "VireloDialogApp.h"

#include <commctrl.h>
#include <new>
#include "EndpointInfo.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "SettingsView.h"
#include "resource.h"

CCVireloDialogApp theApp;
HWND g_hMainWnd = nullptr;
decltype(&_beginthreadex) g_pfnBeginThreadEx = _beginthreadex;

namespace {
const char kInstanceMutexName[] = "67D45CA2-28E5-4181-8B6C-21BDD78C43BE";
const char kWindowClassName[] = "CVireloDialog Application";
const WORD kNoMenuResource = 132;
} // namespace

BEGIN_MESSAGE_MAP(CCVireloDialogApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CCVireloDialogApp::CCVireloDialogApp() noexcept : CWinApp(nullptr) {}

BOOL CCVireloDialogApp::InitInstance() {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    // Registers the common control classes, the slider's among them, before the dialog is created;
    // a template that names an unregistered class yields no dialog.
    InitCommonControlsEx(&icc);
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey("Local AppWizard-Generated Applications");
    DialogWinMain(m_hInstance, nullptr, nullptr, SW_SHOWNORMAL);
    return FALSE;
}

int DialogWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    // Never closed: the mutex marks this instance until the process ends.
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, kInstanceMutexName);
    // CreateMutexA returns a valid handle even when the mutex already exists, so only the error
    // code tells the two cases apart. It must be read before another call can overwrite it.
    if (hMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        return 0;
    }

    HWND hExisting = FindWindowA(kWindowClassName, nullptr);
    if (hExisting != nullptr) {
        if (IsIconic(hExisting)) {
            ShowWindow(hExisting, SW_RESTORE);
        }
        SetForegroundWindow(hExisting);
        return 0;
    }

    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(SettingsDlgProc);
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, kWindowClassName);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszMenuName = MAKEINTRESOURCEA(kNoMenuResource);
    wc.lpszClassName = kWindowClassName;
    if (RegisterClassA(&wc) == 0) {
        return -1;
    }

    g_hMainWnd = CreateWindowExA(0, kWindowClassName, kWindowClassName,
                                 WS_CLIPCHILDREN | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                                     WS_MAXIMIZEBOX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 nullptr, nullptr, hInstance, nullptr);
    ShowWindow(g_hMainWnd, SW_HIDE);

    HWND hDlg =
        CreateDialogParamA(hInstance, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, SettingsDlgProc, 0);
    if (hDlg == nullptr) {
        // Only the dialog's close sequence ends the message loop.
        return -1;
    }
    ShowWindow(hDlg, SW_SHOWNORMAL);
    UpdateWindow(hDlg);

    CEndpointInfo* pInfo = new (std::nothrow) CEndpointInfo;
    g_pEndpointInfo = pInfo;
    if (pInfo != nullptr) {
        // The polling thread does not exist yet, so this refresh runs alone.
        UpdateSettingsView(pInfo, hDlg);
        pInfo->m_hDlg = hDlg;
        unsigned uThreadId = 0;
        // The thread gets pInfo as its argument, so m_hDlg is stored before this call.
        // _beginthreadex returns 0 on failure, which leaves m_hThread null while the dialog runs
        // on.
        pInfo->m_hThread = reinterpret_cast<HANDLE>(
            g_pfnBeginThreadEx(nullptr, 0, InitHeadphoneJackSenseThreadProc, pInfo, 0, &uThreadId));
    }

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        // A message that IsDialogMessageA takes, such as Tab between controls, has already been
        // handled and must not be dispatched again.
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}
