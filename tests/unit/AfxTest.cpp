/*
 * Checks the application class and entry point that afxwin.h provides. AfxWinMain finds the app
 * through AfxGetApp and runs its start and exit overrides, and OnCmdMsg looks commands up in the
 * message map; CTestApp counts what reaches it.
 */
#include <gtest/gtest.h>

#include "afxwin.h"

namespace {

class CTestApp : public CWinApp {
public:
    int cInit = 0;
    int cExit = 0;
    int cHelp = 0;
    HINSTANCE hSeen = nullptr;
    BOOL InitInstance() override {
        ++cInit;
        hSeen = m_hInstance;
        // FALSE ends the run without a message loop, so AfxWinMain can return to the test.
        return FALSE;
    }
    int ExitInstance() override {
        ++cExit;
        return CWinApp::ExitInstance();
    }
    void OnTestHelp() { ++cHelp; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, CTestApp::OnTestHelp)
END_MESSAGE_MAP()

} // namespace

TEST(Afx, WinMainRunsInitInstanceThenExitInstanceAndReturnsZero) {
    CTestApp app;
    ASSERT_EQ(AfxGetApp(), &app);
    HINSTANCE hInstance = GetModuleHandleA(nullptr);
    EXPECT_EQ(AfxWinMain(hInstance, nullptr, nullptr, SW_SHOWNORMAL), 0);
    EXPECT_EQ(app.cInit, 1);
    EXPECT_EQ(app.cExit, 1);
    EXPECT_EQ(app.hSeen, hInstance);
}

TEST(Afx, MessageMapRoutesHelpOnly) {
    CTestApp app;
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP));
    EXPECT_EQ(app.cHelp, 1);
    // IDOK has no entry in the map: the call reports it as not handled, and the help count stays
    // at 1.
    EXPECT_FALSE(app.OnCmdMsg(IDOK));
    EXPECT_EQ(app.cHelp, 1);
}

TEST(Afx, RegistryKeyIsOnlyStored) {
    const char kKey[] = "Software\\Local AppWizard-Generated Applications";
    auto keyExists = [&] {
        HKEY hKey = nullptr;
        const LONG lResult = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &hKey);
        if (lResult == ERROR_SUCCESS) {
            RegCloseKey(hKey);
        }
        // Only a missing key counts as absent. A key that exists but cannot be opened, for example
        // with access denied, still counts as existing.
        return lResult != ERROR_FILE_NOT_FOUND;
    };
    // From a known state: an earlier run may have left the key behind.
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    ASSERT_FALSE(keyExists());

    CTestApp app;
    app.SetRegistryKey("Local AppWizard-Generated Applications");
    EXPECT_STREQ(app.m_pszRegistryKey, "Local AppWizard-Generated Applications");
    EXPECT_FALSE(keyExists()) << "setting the registry root wrote to the registry";
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
}
