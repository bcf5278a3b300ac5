/*
 * Starts a dialog program as a separate process, finds its window by a control it holds, and
 * drives it with window messages. Launch fills in the process handles and WaitForDialog sets the
 * window handle that the text, click and key methods work on, so those come later; Start does both
 * in turn. Reads and clicks go through SendWithin, which bounds the wait, while keys are posted
 * and paired with a change to the target thread's key state. Close or the destructor ends the
 * process and releases its handles.
 */
#include "AppProcess.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include "resource.h"

// The order matters: ReadControls stores the state of entry i in abEnabled[i], and Describe prints
// the flags in the same order.
const int kGreyedControls[6] = {
    IDC_SPATIAL,          IDC_NATURAL_BASS,     IDC_BASS_BOOST,
    IDC_BASS_BOOST_VALUE, IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE,
};

namespace {

struct DialogSearch {
    DWORD dwProcessId;
    int idControl;
    HWND hFound;
};

// Returning FALSE stops EnumWindows at the first match; hFound stays null when no window of the
// process holds the control.
BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam) {
    auto* pSearch = reinterpret_cast<DialogSearch*>(lParam);
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    if (dwOwner == pSearch->dwProcessId && GetDlgItem(hWnd, pSearch->idControl) != nullptr) {
        pSearch->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

// Test exes make dialogs of the same title; only the program's count.
bool RunsTheProgram(DWORD dwProcessId) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == nullptr) {
        return false;
    }
    char szPath[MAX_PATH] = "";
    // In: the buffer size in characters; out: the length of the path written.
    DWORD cchPath = sizeof(szPath);
    const bool bFound = QueryFullProcessImageNameA(hProcess, 0, szPath, &cchPath) &&
                        strstr(szPath, "Tandrel64.exe") != nullptr;
    CloseHandle(hProcess);
    return bFound;
}

// Returns TRUE even after a match, so the enumeration goes on and further windows are counted. The
// title is compared first, so a process is opened only for visible windows that carry it.
BOOL CALLBACK CountSettingsWindow(HWND hWnd, LPARAM lParam) {
    char szTitle[64] = "";
    GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    if (strcmp(szTitle, "Virelo Setting") == 0 && IsWindowVisible(hWnd) &&
        RunsTheProgram(dwProcessId)) {
        ++*reinterpret_cast<int*>(lParam);
    }
    return TRUE;
}

} // namespace

// After Close the process handle is null, so nothing is left to do here. Otherwise a program still
// running is terminated before its handles are closed.
CAppProcess::~CAppProcess() {
    if (m_pi.hProcess != nullptr) {
        if (IsRunning()) {
            TerminateProcess(m_pi.hProcess, 1);
            WaitForSingleObject(m_pi.hProcess, 5000);
        }
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
}

bool CAppProcess::Launch(const std::string& exePath, DWORD* pdwError,
                         const std::string& arguments) {
    const std::string path = WindowsPath(exePath.c_str());
    // The quotes keep a path with spaces together as the program's first argument.
    std::string commandLine = "\"" + path + "\"";
    if (!arguments.empty()) {
        commandLine += " " + arguments;
    }
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    // Replaces any older error code, so a leftover from an earlier call can't be reported as the
    // reason for this failure.
    SetLastError(0xdeadbeef);
    if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &m_pi)) {
        if (pdwError != nullptr) {
            *pdwError = GetLastError();
        }
        // A null hProcess means "no process" to the other methods, so a failed start must leave
        // the structure zeroed.
        m_pi = PROCESS_INFORMATION();
        return false;
    }
    return true;
}

HWND CAppProcess::WaitForDialog(int idControl, DWORD dwTimeoutMs) {
    DialogSearch search = {m_pi.dwProcessId, idControl, nullptr};
    // The result is not needed, since hFound tells a match from an early exit. Watching IsRunning
    // ends the wait as soon as the program dies instead of using up the whole time.
    WaitUntil(
        [&] {
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
            return search.hFound != nullptr || !IsRunning();
        },
        dwTimeoutMs, 1);
    m_hDlg = search.hFound;
    return m_hDlg;
}

bool CAppProcess::Start(const std::string& exePath, DWORD dwTimeoutMs) {
    if (!Launch(exePath) || WaitForDialog(IDC_BASS_BOOST_VALUE, dwTimeoutMs) == nullptr) {
        return false;
    }
    // The wait also succeeds when the program ends, so visibility is tested once more to tell the
    // two apart.
    return WaitUntil([this] { return IsWindowVisible(m_hDlg) || !IsRunning(); }, dwTimeoutMs) &&
           IsWindowVisible(m_hDlg);
}

DWORD CAppProcess::WaitForExit(DWORD dwTimeoutMs) {
    DWORD dwExitCode = STILL_ACTIVE;
    if (m_pi.hProcess != nullptr &&
        WaitForSingleObject(m_pi.hProcess, dwTimeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(m_pi.hProcess, &dwExitCode);
    }
    return dwExitCode;
}

bool CAppProcess::IsRunning() const {
    // A zero timeout only polls: a process handle is signalled once the process has ended, so
    // WAIT_TIMEOUT means it still runs.
    return m_pi.hProcess != nullptr && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

bool CAppProcess::Close(DWORD dwTimeoutMs, DWORD* pdwExitCode) {
    if (m_pi.hProcess == nullptr) {
        return false;
    }
    if (m_hDlg != nullptr) {
        PostMessageA(m_hDlg, WM_CLOSE, 0, 0);
    }
    bool bEnded = WaitForSingleObject(m_pi.hProcess, dwTimeoutMs) == WAIT_OBJECT_0;
    if (!bEnded) {
        TerminateProcess(m_pi.hProcess, 1);
        WaitForSingleObject(m_pi.hProcess, 5000);
    }
    // Read before the handles are closed; after the termination above the code is normally 1.
    DWORD dwExitCode = STILL_ACTIVE;
    GetExitCodeProcess(m_pi.hProcess, &dwExitCode);
    if (pdwExitCode != nullptr) {
        *pdwExitCode = dwExitCode;
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
    // Cleared so that a second Close returns false and the destructor does not close the same
    // handles again.
    m_pi = PROCESS_INFORMATION();
    m_hDlg = nullptr;
    return bEnded;
}

std::string CAppProcess::Text(int id) const {
    std::string text;
    // On failure ReadText leaves the string untouched, hence the empty text.
    ReadText(Item(id), &text, kAppStuckMs);
    return text;
}

bool CAppProcess::Ticked(int id) const {
    LRESULT lCheck = BST_UNCHECKED;
    return SendWithin(Item(id), BM_GETCHECK, 0, 0, &lCheck, kAppStuckMs) && lCheck == BST_CHECKED;
}

void CAppProcess::Key(int id, UINT vk) const {
    KeyDown(id, vk);
    KeyUp(id, vk);
}

// vk down or up in the key state of the program's UI thread: attached to
// its input, this thread shares that state.
void CAppProcess::MarkKey(UINT vk, bool bDown) const {
    const DWORD dwThread = GetWindowThreadProcessId(m_hDlg, nullptr);
    if (dwThread == 0 || !AttachThreadInput(GetCurrentThreadId(), dwThread, TRUE)) {
        return;
    }
    BYTE abKeys[256];
    if (GetKeyboardState(abKeys)) {
        // The high bit means down; the low bit, the toggle state, is kept. For example 0x01
        // becomes 0x81 when pressed and 0x01 again when released.
        abKeys[vk & 0xFF] = bDown ? (abKeys[vk & 0xFF] | 0x80) : (abKeys[vk & 0xFF] & ~0x80);
        SetKeyboardState(abKeys);
    }
    AttachThreadInput(GetCurrentThreadId(), dwThread, FALSE);
}

void CAppProcess::KeyDown(int id, UINT vk) const {
    // Releases what earlier calls left down. After KeyUpWithAlt that is both the key and VK_MENU.
    for (UINT vkMarked : m_keysMarked) {
        MarkKey(vkMarked, false);
    }
    m_keysMarked.assign(1, vk);
    // Marked before the message is posted, so the program already finds the key down when it
    // handles WM_KEYDOWN.
    MarkKey(vk, true);
    PostMessageA(Item(id), WM_KEYDOWN, vk, 1);
}

void CAppProcess::KeyUp(int id, UINT vk) const {
    // Repeat count 1 with bits 30 and 31 set: the key was down before and is now being released.
    PostMessageA(Item(id), WM_KEYUP, vk, 0xC0000001);
}

void CAppProcess::KeyUpWithAlt(int id, UINT vk) const {
    // Added to the list rather than replacing it, so the next KeyDown releases Alt along with the
    // key.
    m_keysMarked.push_back(VK_MENU);
    MarkKey(VK_MENU, true);
    // The context bit: Alt is down.
    PostMessageA(Item(id), WM_SYSKEYUP, vk, 0xE0000001);
}

// The message is sent, not posted, so true means the button's click handling has returned. A
// handler that stays in a modal dialog holds this call until the time is up.
bool CAppProcess::Click(int id) const {
    return SendWithin(Item(id), BM_CLICK, 0, 0, nullptr, kAppStuckMs);
}

int CAppProcess::CountSettingsWindows() {
    int cFound = 0;
    EnumWindows(CountSettingsWindow, reinterpret_cast<LPARAM>(&cFound));
    return cFound;
}

bool SendWithin(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* plResult,
                DWORD dwTimeoutMs) {
    DWORD_PTR dwResult = 0;
    // The return value only says whether the window answered; the message's own result arrives in
    // dwResult, so an answer of 0 is still a success.
    if (!SendMessageTimeoutA(hWnd, uMsg, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, dwTimeoutMs,
                             &dwResult)) {
        return false;
    }
    if (plResult != nullptr) {
        *plResult = static_cast<LRESULT>(dwResult);
    }
    return true;
}

bool ReadText(HWND hControl, std::string* pText, DWORD dwTimeoutMs) {
    char szText[256] = {};
    LRESULT cch = 0;
    // Windows copies the WM_GETTEXT buffer between processes itself, so a local array will do.
    // Longer text is cut to 255 characters.
    if (hControl == nullptr || !SendWithin(hControl, WM_GETTEXT, sizeof(szText),
                                           reinterpret_cast<LPARAM>(szText), &cch, dwTimeoutMs)) {
        return false;
    }
    szText[sizeof(szText) - 1] = '\0';
    *pText = szText;
    return true;
}

bool ReadControls(HWND hDlg, ControlState* pState) {
    ControlState state;
    for (int i = 0; i < 6; ++i) {
        state.abEnabled[i] = IsWindowEnabled(GetDlgItem(hDlg, kGreyedControls[i])) != FALSE;
    }
    // Stops at the first read that fails, leaving later fields at -1 or empty. With five reads of
    // up to 2000 ms each, the wait stays around 10 seconds at worst. The partial state is still
    // handed to the caller.
    state.bRead =
        ReadText(GetDlgItem(hDlg, IDC_SPATIAL), &state.spatialText) &&
        ReadText(GetDlgItem(hDlg, IDC_BASS_BOOST_VALUE), &state.valueText) &&
        SendWithin(GetDlgItem(hDlg, IDC_SPATIAL), BM_GETCHECK, 0, 0, &state.spatialCheck) &&
        SendWithin(GetDlgItem(hDlg, IDC_NATURAL_BASS), BM_GETCHECK, 0, 0,
                   &state.naturalBassCheck) &&
        SendWithin(GetDlgItem(hDlg, IDC_BASS_BOOST), TBM_GETPOS, 0, 0, &state.position);
    *pState = state;
    return state.bRead;
}

bool ControlState::AllEnabled() const {
    for (bool bEnabled : abEnabled) {
        if (!bEnabled) {
            return false;
        }
    }
    return true;
}

// Not the opposite of AllEnabled: with some controls enabled and others greyed, both return false.
bool ControlState::NoneEnabled() const {
    for (bool bEnabled : abEnabled) {
        if (bEnabled) {
            return false;
        }
    }
    return true;
}

std::string ControlState::Describe() const {
    char szText[256];
    snprintf(szText, sizeof(szText),
             "%s; enabled %d%d%d%d%d%d; \"%s\" check %d; natural bass %d; slider %d \"%s\"",
             bRead ? "read" : "NOT READ", abEnabled[0], abEnabled[1], abEnabled[2], abEnabled[3],
             abEnabled[4], abEnabled[5], spatialText.c_str(), static_cast<int>(spatialCheck),
             static_cast<int>(naturalBassCheck), static_cast<int>(position), valueText.c_str());
    return szText;
}

std::string WindowsPath(const char* pszPath) {
    std::string path = pszPath;
    // Tested before the slashes are turned, while a Unix path can still be recognised:
    // "/tmp/a.exe" becomes "Z:/tmp/a.exe" and then "Z:\tmp\a.exe". "C:/a.exe" only has its slash
    // turned.
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}
