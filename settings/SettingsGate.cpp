#include "SettingsGate.h"

CSettingsGate::CSettingsGate() : m_Lock(SRWLOCK_INIT), m_aFiled() {}

void CSettingsGate::EnterRefresh() {
    AcquireSRWLockExclusive(&m_Lock);
}

void CSettingsGate::LeaveRefresh(HWND hDlg) {
    ReleaseSRWLockExclusive(&m_Lock);
    // After the release: an action filed before this check is posted for;
    // one filed after it finds the gate open and runs at once.
    for (const auto& filed : m_aFiled) {
        if (filed.load() != 0) {
            PostMessageA(hDlg, WM_APP_RUN_PENDING, 0, 0);
            return;
        }
    }
}

void CSettingsGate::File(SettingsAction action, LONG lValue) {
    m_aFiled[static_cast<int>(action)].store(kFiled | static_cast<ULONG>(lValue));
}

bool CSettingsGate::Take(SettingsAction action, LONG* plValue) {
    const unsigned long long filed = m_aFiled[static_cast<int>(action)].exchange(0);
    if (filed == 0) {
        return false;
    }
    *plValue = static_cast<LONG>(static_cast<ULONG>(filed));
    return true;
}

bool CSettingsGate::TryEnterActions() {
    return TryAcquireSRWLockExclusive(&m_Lock) != 0;
}

void CSettingsGate::LeaveActions() {
    ReleaseSRWLockExclusive(&m_Lock);
}
