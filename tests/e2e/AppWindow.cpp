/*
 * Starts a program as a child process, finds its dialog among the desktop's top-level windows and
 * works the controls with window messages. Launch fills m_process, on which the waiting, the
 * running check and the destructor depend. Start adds the search that sets m_hDlg, and every
 * control lookup goes through that handle, so controls can be reached only after Start has
 * succeeded. One enumeration callback serves both the search for the child's own window and the
 * count across processes.
 */
#include "AppWindow.h"

#include <commctrl.h>
#include <string.h>
#include <utility>

namespace {

const char kCaption[] = "Virelo Setting";

struct WindowSearch {
    DWORD dwProcessId; // 0: any process running the program
    HWND hFound;
    int cFound;
};

// Test exes make dialogs of the same title; only the program's count.
bool RunsTheProgram(DWORD dwProcessId) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == nullptr) {
        return false;
    }
    char szPath[MAX_PATH] = "";
    DWORD cchPath = sizeof(szPath);
    const bool bFound = QueryFullProcessImageNameA(hProcess, 0, szPath, &cchPath) &&
                        strstr(szPath, "Tandrel64.exe") != nullptr;
    CloseHandle(hProcess);
    return bFound;
}

BOOL CALLBACK FindSettingsWindow(HWND hWnd, LPARAM lParam) {
    auto* pSearch = reinterpret_cast<WindowSearch*>(lParam);
    char szTitle[64] = "";
    GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    // The process is opened by RunsTheProgram only for a visible window with the right title, and
    // only when no process ID was given.
    if (strcmp(szTitle, kCaption) == 0 && IsWindowVisible(hWnd) &&
        (pSearch->dwProcessId == dwProcessId ||
         (pSearch->dwProcessId == 0 && RunsTheProgram(dwProcessId)))) {
        pSearch->hFound = hWnd;
        ++pSearch->cFound;
    }
    // Going on after a match lets cFound count them all; hFound ends as the last one enumerated.
    return TRUE;
}

} // namespace

CAppWindow::~CAppWindow() {
    if (m_process.hProcess != nullptr) {
        // A child still running is ended with exit code 1 and given up to 5 seconds to go.
        if (IsRunning()) {
            TerminateProcess(m_process.hProcess, 1);
            WaitForSingleObject(m_process.hProcess, 5000);
        }
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
}

bool CAppWindow::Launch() {
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    // The quotes keep a path with spaces as one argument; CreateProcessA takes a writable buffer,
    // hence the local string.
    std::string commandLine = "\"" + m_exePath + "\"";
    return CreateProcessA(m_exePath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &si, &m_process) != FALSE;
}

bool CAppWindow::Start() {
    if (!Launch()) {
        return false;
    }
    return WaitUntil(
               [this] {
                   WindowSearch search = {m_process.dwProcessId, nullptr, 0};
                   EnumWindows(FindSettingsWindow, reinterpret_cast<LPARAM>(&search));
                   m_hDlg = search.hFound;
                   // A child that ends early stops the wait at once instead of using up the 15
                   // seconds; the m_hDlg test after it then makes Start fail.
                   return m_hDlg != nullptr || !IsRunning();
               },
               15000) &&
           m_hDlg != nullptr;
}

DWORD CAppWindow::WaitForExit(DWORD dwTimeoutMs) {
    DWORD dwExitCode = STILL_ACTIVE;
    if (WaitForSingleObject(m_process.hProcess, dwTimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(m_process.hProcess, &dwExitCode);
    }
    return dwExitCode;
}

bool CAppWindow::IsRunning() const {
    // A zero timeout only looks: WAIT_TIMEOUT means the process has not ended.
    return m_process.hProcess != nullptr &&
           WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

std::string CAppWindow::Text(int id) const {
    char szText[128] = "";
    GetWindowTextA(Item(id), szText, sizeof(szText));
    return szText;
}

bool CAppWindow::Ticked(int id) const {
    return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CAppWindow::Key(int id, UINT vk) const {
    HWND hControl = Item(id);
    PostMessageA(hControl, WM_KEYDOWN, vk, 1);
    // Bits 30 and 31 mark a key that was down and is now released; the low 1 is the repeat count.
    // Both messages are posted, so Key returns before they are handled.
    PostMessageA(hControl, WM_KEYUP, vk, 0xC0000001);
}

void CAppWindow::Click(int id) const {
    // Sent, not posted: Click returns once the control has processed the message.
    SendMessageA(Item(id), BM_CLICK, 0, 0);
}

int CAppWindow::CountSettingsWindows() {
    WindowSearch search = {0, nullptr, 0};
    EnumWindows(FindSettingsWindow, reinterpret_cast<LPARAM>(&search));
    return search.cFound;
}
