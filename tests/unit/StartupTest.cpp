// Start-up as the program runs it: DialogWinMain from the instance guard to
// the end of its message loop, with the driver and Core Audio behind the
// tests' fakes. The instance mutex, the window class and the hidden window
// last as long as their process, so every case runs in a process of its
// own: this exe started again with "--start-case NAME REPORT-FILE". That
// child sets the case up, runs DialogWinMain on its main thread as the
// program does, and writes what it saw inside to REPORT-FILE; the test
// drives and watches the child's window from outside, as a user would.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "AppProcess.h"
#include "EndpointInfo.h"
#include "FakeAudioDriver.h"
#include "FakeCoreAudio.h"
#include "VireloDialogApp.h"
#include "resource.h"

namespace {

const char kStartCaseOption[] = "--start-case";
const char kTemplateLabel[] = "Virelo Vadev Erudu Rodorozo";
const char kWindowClassName[] = "CVireloDialog Application";

// The level the driver holds at start, and the one it changes to as the
// polling thread is started: only that thread's refreshes can show it.
const ULONG kLevelAtStart = 5;
const ULONG kLevelForThePoll = 2;

// While set, every nothrow allocation fails: the controller's among them.
std::atomic<bool> g_bFailNothrowNew{false};
std::atomic<int> g_cNothrowNews{0};

} // namespace

// Replaces the runtime's for the whole exe; it allocates as that one does.
void* operator new(size_t cb, const std::nothrow_t&) noexcept {
    ++g_cNothrowNews;
    if (g_bFailNothrowNew) {
        return nullptr;
    }
    return malloc(cb != 0 ? cb : 1);
}

namespace {

// The child's side: the fakes behind the program, and what it saw.
struct StartCase {
    FakeDriverOs os;
    FakeAudioDriver driver{os};
    FakeCoreAudio audio;

    // At the first request to the driver, on the UI thread.
    bool bRequestSeen = false;
    bool bControllerAtFirstRequest = false;
    HWND hDlgAtFirstRequest = nullptr;
    // Where the polling thread is started, on the UI thread.
    int cThreadStarts = 0;
    HWND hDlgAtThreadStart = nullptr;
    std::string valueAtThreadStart;

    size_t CountRequests(DWORD dwCode) const { return driver.Requests(dwCode).size(); }
};

StartCase* g_pCase = nullptr;

BOOL CALLBACK CountOwnWindow(HWND hWnd, LPARAM lParam) {
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    if (dwProcessId == GetCurrentProcessId()) {
        ++*reinterpret_cast<int*>(lParam);
    }
    return TRUE;
}

BOOL CALLBACK FindSettingsDialog(HWND hWnd, LPARAM lParam) {
    if (GetDlgItem(hWnd, IDC_BASS_BOOST_VALUE) != nullptr) {
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
    }
    return TRUE;
}

// A thread that cannot start, as the runtime reports it.
uintptr_t __cdecl FailingThreadStart(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                     unsigned*) {
    ++g_pCase->cThreadStarts;
    errno = EAGAIN;
    return 0;
}

// The runtime's start, seeing first what the controller holds and what the
// window shows; then the driver changes, for the new thread to show.
uintptr_t __cdecl WatchedThreadStart(void* pSecurity, unsigned cbStack,
                                     unsigned(__stdcall* pfnStart)(void*), void* pArg,
                                     unsigned uFlags, unsigned* puThreadId) {
    StartCase& c = *g_pCase;
    ++c.cThreadStarts;
    c.hDlgAtThreadStart = static_cast<const CEndpointInfo*>(pArg)->m_hDlg;
    // Found apart from the controller, which may not know it.
    HWND hDlg = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindSettingsDialog, reinterpret_cast<LPARAM>(&hDlg));
    char szValue[16] = "";
    GetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szValue, sizeof(szValue));
    c.valueAtThreadStart = szValue;
    c.driver.record.ulBassBoostLevel = kLevelForThePoll;
    return _beginthreadex(pSecurity, cbStack, pfnStart, pArg, uFlags, puThreadId);
}

unsigned long long HandleNumber(HWND h) {
    return reinterpret_cast<ULONG_PTR>(h);
}

// The child: runs one case and writes its report. 0 once the report is written.
int RunStartCase(const std::string& name, const char* pszReport) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    // Never freed: the polling thread may still use the fakes as the process ends.
    g_pCase = new StartCase;
    StartCase& c = *g_pCase;
    // Headphones in, their effect and Natural Bass on: unlike the template.
    EFFECT_SETTINGS& record = c.driver.record;
    record.ulHeadphoneJack = 1;
    record.ulHeadphoneEnable = record.ulHeadphoneCompanion1 = record.ulHeadphoneCompanion2 = 1;
    record.ulNaturalBassEnable = 1;
    record.ulBassBoostLevel = kLevelAtStart;
    const FakeDriverOs::IoctlHandler answer = c.os.onIoctl;
    c.os.onIoctl = [&c, answer](const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                                DWORD* pcbReturned) {
        if (!c.bRequestSeen) {
            c.bRequestSeen = true;
            c.bControllerAtFirstRequest = g_pEndpointInfo != nullptr;
            c.hDlgAtFirstRequest = g_pEndpointInfo != nullptr ? g_pEndpointInfo->m_hDlg : nullptr;
        }
        return answer(request, pOutput, pcbReturned);
    };
    g_pfnBeginThreadEx = name == "no-thread" ? FailingThreadStart : WatchedThreadStart;

    const HINSTANCE hInstance = GetModuleHandleA(nullptr);
    if (name == "class-taken") {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = hInstance;
        wc.lpszClassName = kWindowClassName;
        if (RegisterClassA(&wc) == 0) {
            return 3;
        }
    }

    const int cNewsBefore = g_cNothrowNews;
    g_bFailNothrowNew = name == "no-controller";
    const int iResult = DialogWinMain(hInstance, nullptr, nullptr, SW_SHOWNORMAL);
    g_bFailNothrowNew = false;
    const int cNews = g_cNothrowNews - cNewsBefore;

    FILE* pFile = fopen(pszReport, "w");
    if (pFile == nullptr) {
        return 4;
    }
    int cWindows = 0;
    EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&cWindows));
    fprintf(pFile, "result %d\n", iResult);
    fprintf(pFile, "windows %d\n", cWindows);
    fprintf(pFile, "controller %d\n", g_pEndpointInfo != nullptr ? 1 : 0);
    fprintf(pFile, "nothrow_news %d\n", cNews);
    fprintf(pFile, "thread_starts %d\n", c.cThreadStarts);
    fprintf(pFile, "controller_at_first_request %d\n", c.bControllerAtFirstRequest ? 1 : 0);
    fprintf(pFile, "dialog_at_first_request %llu\n", HandleNumber(c.hDlgAtFirstRequest));
    fprintf(pFile, "dialog_at_thread_start %llu\n", HandleNumber(c.hDlgAtThreadStart));
    fprintf(pFile, "value_at_thread_start %s\n", c.valueAtThreadStart.c_str());
    if (c.cThreadStarts == 0 || name == "no-thread") {
        // No polling thread runs: the fakes are this thread's alone.
        fprintf(pFile, "requests %zu\n", c.os.ioctls.size());
        fprintf(pFile, "tier_queries %zu\n", c.CountRequests(IOCTL_GET_PLATFORM_FLAGS));
    }
    fclose(pFile);
    return 0;
}

std::string OwnPath() {
    char szPath[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, szPath, sizeof(szPath));
    return szPath;
}

class StartupTest : public ::testing::Test {
protected:
    CAppProcess child;
    std::string reportPath;

    void SetUp() override {
        char szDir[MAX_PATH] = "";
        char szPath[MAX_PATH] = "";
        ASSERT_NE(GetTempPathA(sizeof(szDir), szDir), 0u);
        ASSERT_NE(GetTempFileNameA(szDir, "vst", 0, szPath), 0u);
        reportPath = szPath;
    }
    void TearDown() override {
        if (child.IsRunning()) {
            // Without a window there is nothing to close it by.
            child.Close(child.Dialog() != nullptr ? kAppStuckMs : 0);
        }
        DeleteFileA(reportPath.c_str());
    }

    // Starts the child of a case; with a window, once it shows.
    void Launch(const char* pszCase, bool bWithWindow = true) {
        DWORD dwError = 0;
        ASSERT_TRUE(
            child.Launch(OwnPath(), &dwError,
                         std::string(kStartCaseOption) + " " + pszCase + " \"" + reportPath + "\""))
            << "error " << dwError;
        if (bWithWindow) {
            HWND hDlg = child.WaitForDialog(IDC_BASS_BOOST_VALUE, kAppStuckMs);
            ASSERT_NE(hDlg, nullptr) << "no settings window";
            ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(hDlg) || !child.IsRunning(); },
                                  kAppStuckMs));
            ASSERT_TRUE(IsWindowVisible(hDlg));
        }
    }

    // The window comes to show the condition while the child runs.
    template <class Condition>
    ::testing::AssertionResult Shows(Condition condition, ControlState* pState) {
        const bool bShown = WaitUntil(
            [&] {
                return !child.IsRunning() ||
                       (ReadControls(child.Dialog(), pState) && condition(*pState));
            },
            kAppStuckMs, 25);
        if (!child.IsRunning()) {
            return ::testing::AssertionFailure() << "the child ended";
        }
        if (!bShown) {
            return ::testing::AssertionFailure() << "not shown in " << kAppStuckMs / 1000
                                                 << " s; the window: " << pState->Describe();
        }
        return ::testing::AssertionSuccess();
    }

    // What the child wrote once DialogWinMain had returned.
    std::map<std::string, std::string> Report() {
        std::map<std::string, std::string> report;
        std::ifstream file(reportPath);
        std::string key;
        std::string value;
        while (file >> key && std::getline(file, value)) {
            report[key] = value.empty() ? value : value.substr(1);
        }
        return report;
    }
};

} // namespace

TEST_F(StartupTest, WindowClassThatCannotBeRegisteredEndsWithMinusOneAndNoWindow) {
    ASSERT_NO_FATAL_FAILURE(Launch("class-taken", false));
    ASSERT_EQ(child.WaitForExit(kAppStuckMs), 0u) << "the start did not end by itself";
    auto report = Report();
    EXPECT_EQ(report["result"], "-1");
    EXPECT_EQ(report["windows"], "0");
    EXPECT_EQ(report["controller"], "0");
    EXPECT_EQ(report["requests"], "0");
}

TEST_F(StartupTest, WithoutAControllerTheTemplateShowsClicksWriteNothingAndOkCloses) {
    ASSERT_NO_FATAL_FAILURE(Launch("no-controller"));
    ControlState state;
    ASSERT_TRUE(ReadControls(child.Dialog(), &state));
    EXPECT_EQ(state.spatialText, kTemplateLabel);
    EXPECT_EQ(state.spatialCheck, BST_UNCHECKED);
    EXPECT_EQ(state.naturalBassCheck, BST_UNCHECKED);
    EXPECT_EQ(state.valueText, "");
    EXPECT_TRUE(state.AllEnabled()) << state.Describe();
    LRESULT lImage = 1;
    EXPECT_TRUE(SendWithin(child.Item(IDC_LOGO), STM_GETIMAGE, IMAGE_BITMAP, 0, &lImage));
    EXPECT_EQ(lImage, 0) << "a logo without a refresh";

    // The boxes toggle and the value text follows the slider; nothing is written.
    ASSERT_TRUE(child.Click(IDC_NATURAL_BASS));
    EXPECT_TRUE(child.Ticked(IDC_NATURAL_BASS));
    ASSERT_TRUE(child.Click(IDC_SPATIAL));
    EXPECT_TRUE(child.Ticked(IDC_SPATIAL));
    child.Key(IDC_BASS_BOOST, VK_RIGHT);
    EXPECT_TRUE(WaitUntil([&] { return child.Text(IDC_BASS_BOOST_VALUE) == "1"; }, kAppStuckMs));

    ASSERT_TRUE(child.Click(IDOK));
    ASSERT_EQ(child.WaitForExit(kAppStuckMs), 0u) << "OK did not end the program";
    auto report = Report();
    EXPECT_EQ(report["result"], "0");
    EXPECT_EQ(report["controller"], "0");
    EXPECT_NE(report["nothrow_news"], "0") << "no controller was asked for";
    EXPECT_EQ(report["requests"], "0") << "the driver was read or written";
    EXPECT_EQ(report["thread_starts"], "0");
}

TEST_F(StartupTest, PollingThreadThatCannotStartLeavesTheFirstRefreshShown) {
    ASSERT_NO_FATAL_FAILURE(Launch("no-thread"));
    ControlState state;
    ASSERT_TRUE(
        Shows([](const ControlState& s) { return s.spatialText == "Virelo Headphone"; }, &state));
    EXPECT_EQ(state.spatialCheck, BST_CHECKED);
    EXPECT_EQ(state.naturalBassCheck, BST_CHECKED);
    EXPECT_EQ(state.position, LRESULT(kLevelAtStart));
    EXPECT_EQ(state.valueText, std::to_string(kLevelAtStart));
    EXPECT_TRUE(state.AllEnabled()) << state.Describe();

    // The close button ends it as usual, with no thread's handle to close.
    DWORD dwExitCode = STILL_ACTIVE;
    ASSERT_TRUE(child.Close(kAppStuckMs, &dwExitCode)) << "the close button did not end it";
    EXPECT_EQ(dwExitCode, 0u);
    auto report = Report();
    EXPECT_EQ(report["result"], "0");
    EXPECT_EQ(report["thread_starts"], "1");
    EXPECT_EQ(report["tier_queries"], "1") << "refreshes other than the first";
}

TEST_F(StartupTest, FirstRefreshRunsBeforeTheWindowIsStoredAndThePollingThreadFindsIt) {
    ASSERT_NO_FATAL_FAILURE(Launch("order"));
    // The driver's level changed as the polling thread was started; only
    // that thread's refresh of the stored window shows it.
    ControlState state;
    EXPECT_TRUE(
        Shows([](const ControlState& s) { return s.valueText == std::to_string(kLevelForThePoll); },
              &state));
    const HWND hDlg = child.Dialog();

    child.Key(IDC_NATURAL_BASS, VK_RETURN);
    ASSERT_EQ(child.WaitForExit(kAppStuckMs), 0u) << "Enter did not end the program";
    auto report = Report();
    EXPECT_EQ(report["result"], "0");
    EXPECT_EQ(report["controller_at_first_request"], "1");
    EXPECT_EQ(report["dialog_at_first_request"], "0") << "the window was stored before the refresh";
    EXPECT_EQ(report["thread_starts"], "1");
    EXPECT_EQ(report["dialog_at_thread_start"], std::to_string(HandleNumber(hDlg)));
    EXPECT_EQ(report["value_at_thread_start"], std::to_string(kLevelAtStart))
        << "the first refresh had not ended when the polling thread started";
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], kStartCaseOption) == 0) {
        return RunStartCase(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
