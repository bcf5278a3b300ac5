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
    EXPECT_FALSE(app.OnCmdMsg(IDOK));
    EXPECT_EQ(app.cHelp, 1);
}

TEST(Afx, RegistryKeyIsOnlyStored) {
    CTestApp app;
    app.SetRegistryKey("Local AppWizard-Generated Applications");
    EXPECT_STREQ(app.m_pszRegistryKey, "Local AppWizard-Generated Applications");
    HKEY hKey = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Local AppWizard-Generated Applications",
                            0, KEY_READ, &hKey),
              ERROR_SUCCESS);
}
