// A dialog program run in its own process and driven from outside, the way
// a user sees it: its window, the state of its controls, clicks and keys,
// whether it still runs. Every call into the other process has a time limit,
// so a program that hangs or crashed makes a read fail instead of stopping
// the caller.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// How long a wait for the program lasts before it counts as stuck: far past
// what a start or a few polls take on a slow machine busy with other work.
const DWORD kAppStuckMs = 30000;

class CAppProcess {
public:
    CAppProcess() = default;
    ~CAppProcess();
    CAppProcess(const CAppProcess&) = delete;
    CAppProcess& operator=(const CAppProcess&) = delete;

    // Starts the program (a Unix path is taken as Z:), with these arguments
    // after its name. False with the error in *pdwError when it does not start.
    bool Launch(const std::string& exePath, DWORD* pdwError = nullptr,
                const std::string& arguments = std::string());
    // Starts the settings program and waits until its window shows; false
    // when it did not start or ended without one.
    bool Start(const std::string& exePath, DWORD dwTimeoutMs = kAppStuckMs);
    // The program's top-level window that holds a control idControl; NULL
    // when none appeared within the time.
    HWND WaitForDialog(int idControl, DWORD dwTimeoutMs);
    bool IsRunning() const;
    // Waits until the program has ended; its exit code, or STILL_ACTIVE.
    DWORD WaitForExit(DWORD dwTimeoutMs);
    // Closes the window as a user would (WM_CLOSE) and waits for the exit;
    // a program that does not end in time is terminated and false returned.
    bool Close(DWORD dwTimeoutMs, DWORD* pdwExitCode = nullptr);

    HANDLE Process() const { return m_pi.hProcess; }
    DWORD Id() const { return m_pi.dwProcessId; }
    HWND Dialog() const { return m_hDlg; }

    // The window's controls, read and driven through the program's own
    // message loop; a read the window does not answer before it counts as
    // stuck gives the empty text or "not ticked".
    HWND Item(int id) const { return GetDlgItem(m_hDlg, id); }
    std::string Text(int id) const;
    bool Ticked(int id) const;
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    // A key going down and up on a control, or only one of the two. The
    // messages go to the control's queue, so that no other window can take
    // them. From the key-down on, the program's UI thread sees the key down
    // in its own key state, as a user's hand leaves it; the key-up leaves it
    // so until the next key goes down, since a state cleared before the
    // program has handled the key-up message would show the key up before
    // the message that says so, which no hand does.
    void Key(int id, UINT vk) const;
    void KeyDown(int id, UINT vk) const;
    void KeyUp(int id, UINT vk) const;
    // The key coming up while Alt is down: the control gets WM_SYSKEYUP.
    void KeyUpWithAlt(int id, UINT vk) const;
    // A click on a button; false when the window did not take it in time.
    bool Click(int id) const;

    // Visible top-level windows titled "Virelo Setting" of any process
    // running Tandrel64.exe.
    static int CountSettingsWindows();

private:
    void MarkKey(UINT vk, bool bDown) const;

    PROCESS_INFORMATION m_pi = {};
    HWND m_hDlg = nullptr;
    mutable std::vector<UINT> m_keysMarked; // down in the program's key state
};

// The settings window's controls as read from another process.
struct ControlState {
    bool bRead = false; // false: the window did not answer in time
    bool abEnabled[6] = {};
    std::string spatialText;
    std::string valueText;
    LRESULT spatialCheck = -1;
    LRESULT naturalBassCheck = -1;
    LRESULT position = -1;

    bool AllEnabled() const;
    bool NoneEnabled() const;
    std::string Describe() const;
};

// The six controls a failed refresh greys, in the order it greys them.
extern const int kGreyedControls[6];

bool ReadControls(HWND hDlg, ControlState* pState);

// The text of a control of another process's window; false on no answer.
bool ReadText(HWND hControl, std::string* pText, DWORD dwTimeoutMs = 2000);

// Sends a message with a time limit; false when the window did not answer.
bool SendWithin(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* plResult,
                DWORD dwTimeoutMs = 2000);

// Z:\... for a Unix path (what CMake passes), the path itself otherwise.
std::string WindowsPath(const char* pszPath);

// Polls until the condition holds or the time is up; true when it held.
template <class Condition>
bool WaitUntil(Condition condition, DWORD dwTimeoutMs, DWORD dwStepMs = 20) {
    const ULONGLONG ullEnd = GetTickCount64() + dwTimeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= ullEnd) {
            return false;
        }
        Sleep(dwStepMs);
    }
}
