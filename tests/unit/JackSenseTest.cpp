#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <process.h>
#include "JackSense.h"

namespace {

// Far beyond what a cycle takes anywhere; reached only when the thread is stuck.
const DWORD kStuckMs = 30000;

} // namespace

// The polling thread over the scripted driver, with no window: whether a
// refresh ran shows as a look-up of the capability class.
class JackSenseTest : public ScriptedControllerTest {
protected:
    void SetUp() override { g_bStopJackSense = 0; }
    void TearDown() override {
        g_bStopJackSense = 0;
        g_dwJackSensePauseMs = 500;
    }

    static HANDLE Start(void* pArg) {
        return reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, InitHeadphoneJackSenseThreadProc, pArg, 0, nullptr));
    }
    static DWORD Finish(HANDLE hThread, DWORD dwWaitMs) {
        DWORD dwExitCode = STILL_ACTIVE;
        if (WaitForSingleObject(hThread, dwWaitMs) == WAIT_OBJECT_0) {
            GetExitCodeThread(hThread, &dwExitCode);
        }
        CloseHandle(hThread);
        return dwExitCode;
    }
};

TEST_F(JackSenseTest, FirstRefreshComesAfterThePause) {
    g_dwJackSensePauseMs = 300;
    const DWORD dwStart = GetTickCount();
    HANDLE hThread = Start(&info);
    while (os.cClassDevs.load() == 0 && GetTickCount() - dwStart < kStuckMs) {
        Sleep(5);
    }
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(hThread, kStuckMs), 0u);
    ASSERT_GT(os.cClassDevs.load(), 0)
        << "no refresh in " << kStuckMs / 1000 << " s; the polling thread looks stuck";
    // GetTickCount may run a tick short of the sleep.
    EXPECT_GE(os.dwFirstClassDevsTick.load() - dwStart, 300u - 20u);
}

TEST_F(JackSenseTest, FlagRaisedBeforeTheStartEndsAtOnce) {
    g_dwJackSensePauseMs = 60000;
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    EXPECT_EQ(os.cClassDevs.load(), 0);
}

TEST_F(JackSenseTest, FlagRaisedDuringThePauseEndsWithoutARefresh) {
    // The pause is long enough that the flag comes well inside it even when
    // this thread is kept waiting for a second or more.
    g_dwJackSensePauseMs = 3000;
    HANDLE hThread = Start(&info);
    Sleep(100);
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(hThread, kStuckMs), 0u);
    EXPECT_EQ(os.cClassDevs.load(), 0);
}

TEST_F(JackSenseTest, WithoutAControllerItOnlySleeps) {
    g_dwJackSensePauseMs = 10;
    HANDLE hThread = Start(nullptr);
    Sleep(200);
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(hThread, kStuckMs), 0u);
    EXPECT_TRUE(os.calls.empty());
    EXPECT_TRUE(os.ioctls.empty());
}

TEST_F(JackSenseTest, FailedCycleLeavesAllFourTogglesCleared) {
    // Every refresh fails at the capability class; the toggles a handler set
    // are gone after one cycle and polling goes on.
    os.bClassDevsFails = true;
    info.m_bSseOn = info.m_bHeadphoneOn = info.m_bNaturalBassOn = info.m_bHeadphoneMode = TRUE;
    g_dwJackSensePauseMs = 10;
    HANDLE hThread = Start(&info);
    const DWORD dwStart = GetTickCount();
    while (os.cClassDevs.load() < 3 && GetTickCount() - dwStart < kStuckMs) {
        Sleep(5);
    }
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(hThread, kStuckMs), 0u);
    EXPECT_GE(os.cClassDevs.load(), 3)
        << "fewer than 3 cycles in " << kStuckMs / 1000 << " s; the polling thread looks stuck";
    EXPECT_EQ(info.m_bSseOn | info.m_bHeadphoneOn | info.m_bNaturalBassOn | info.m_bHeadphoneMode,
              0);
}
