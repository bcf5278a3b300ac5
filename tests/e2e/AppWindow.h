// The real Tandrel64.exe, started and driven from outside as a user would:
// its window found by title, its controls read and clicked across processes.
#pragma once

#include <windows.h>
#include <string>

class CAppWindow {
public:
    explicit CAppWindow(const std::string& exePath) : m_exePath(exePath) {}
    ~CAppWindow();
    CAppWindow(const CAppWindow&) = delete;
    CAppWindow& operator=(const CAppWindow&) = delete;

    // Starts the program and waits for its settings window.
    bool Start();
    // Only starts it.
    bool Launch();
    // Waits until the program has ended; its exit code, or STILL_ACTIVE.
    DWORD WaitForExit(DWORD dwTimeoutMs);
    bool IsRunning() const;

    HWND Dialog() const { return m_hDlg; }
    HWND Item(int id) const { return GetDlgItem(m_hDlg, id); }
    std::string Text(int id) const;
    bool Ticked(int id) const;
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    // A key going down and up on a control, through the program's message loop.
    void Key(int id, UINT vk) const;
    void Click(int id) const;

    // Polls the predicate until it holds or the time is up.
    template <class Predicate>
    static bool WaitUntil(Predicate predicate, DWORD dwTimeoutMs = 5000) {
        const DWORD dwStart = GetTickCount();
        while (!predicate()) {
            if (GetTickCount() - dwStart > dwTimeoutMs) {
                return false;
            }
            Sleep(20);
        }
        return true;
    }

    // Top-level windows titled "Virelo Setting" of any process running the program.
    static int CountSettingsWindows();

private:
    std::string m_exePath;
    PROCESS_INFORMATION m_process = {};
    HWND m_hDlg = nullptr;
};
