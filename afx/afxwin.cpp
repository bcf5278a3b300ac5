#include "afxwin.h"

namespace {
CWinApp* g_pApp = nullptr;
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, nullptr}};
} // namespace

const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, kNoEntries};

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return &CCmdTarget::messageMap;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID) {
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr; pMap = pMap->pBaseMap) {
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->pfn != nullptr; ++pEntry) {
            if (pEntry->nID == nID) {
                (this->*pEntry->pfn)();
                return TRUE;
            }
        }
    }
    return FALSE;
}

CWinApp::CWinApp(LPCSTR pszAppName) noexcept
    : m_hInstance(nullptr), m_pszAppName(pszAppName), m_pszRegistryKey(nullptr) {
    g_pApp = this;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    // No recent-file list or other profile setting to save; the message
    // pump never ran, so its last message's wParam is 0.
    return 0;
}

void CWinApp::SetRegistryKey(LPCSTR pszRegistryKey) {
    m_pszRegistryKey = pszRegistryKey;
}

void CWinApp::OnHelp() {
    // The program ships no help file, so there is nothing to open.
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr) {
        return -1;
    }
    pApp->m_hInstance = hInstance;
    if (!pApp->InitInstance()) {
        return pApp->ExitInstance();
    }
    // Applications whose InitInstance returns TRUE would run the framework's
    // message pump here; this program's never does.
    return pApp->ExitInstance();
}
