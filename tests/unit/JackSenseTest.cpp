#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <process.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include "JackSense.h"
#include "SettingsView.h"

namespace {

// Far beyond what a cycle takes anywhere; reached only when the thread is stuck.
const DWORD kStuckMs = 30000;

} // namespace

// The polling thread over the scripted driver, with no window: whether a
// refresh ran shows as a look-up of the capability class. Its sleeps can be
// taken over by the test, which then decides what happens during each.
class JackSenseTest : public ScriptedControllerTest {
protected:
    // Runs on the polling thread at every sleep it asks for, instead of
    // sleeping; the argument is the time asked for.
    static std::function<void(DWORD)> s_onSleep;
    static void WINAPI FakeSleep(DWORD dwMs) { s_onSleep(dwMs); }

    void SetUp() override { g_bStopJackSense = 0; }
    void TearDown() override {
        g_bStopJackSense = 0;
        g_dwJackSensePauseMs = 500;
        g_pfnJackSenseSleep = ::Sleep;
        g_pEndpointInfo = nullptr;
        s_onSleep = nullptr;
    }

    void TakeOverSleeps(std::function<void(DWORD)> onSleep) {
        s_onSleep = std::move(onSleep);
        g_pfnJackSenseSleep = FakeSleep;
    }

    void CheckTheApartmentsOfAStart(DWORD dwModel);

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

std::function<void(DWORD)> JackSenseTest::s_onSleep;

// Seen through the sleeps rather than the clock: under Wine a sleep ends by
// the wall clock, which a busy machine may step forward.
TEST_F(JackSenseTest, FirstRefreshComesAfterThePause) {
    std::vector<std::pair<DWORD, int>> sleeps; // each pause, and the refreshes before it
    TakeOverSleeps([&](DWORD dwMs) {
        sleeps.emplace_back(dwMs, os.cClassDevs.load());
        if (sleeps.size() == 2) {
            g_bStopJackSense = 1;
        }
    });
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    const std::vector<std::pair<DWORD, int>> expected = {{500, 0}, {500, 1}};
    EXPECT_EQ(sleeps, expected);
}

TEST_F(JackSenseTest, FlagRaisedBeforeTheStartEndsAtOnce) {
    int cSleeps = 0;
    TakeOverSleeps([&](DWORD) { ++cSleeps; });
    g_bStopJackSense = 1;
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    EXPECT_EQ(cSleeps, 0);
    EXPECT_EQ(os.cClassDevs.load(), 0);
}

TEST_F(JackSenseTest, FlagRaisedDuringThePauseEndsWithoutARefresh) {
    std::vector<DWORD> sleeps;
    TakeOverSleeps([&](DWORD dwMs) {
        sleeps.push_back(dwMs);
        g_bStopJackSense = 1; // the window closes while the thread sleeps
    });
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    EXPECT_EQ(sleeps, std::vector<DWORD>{500});
    EXPECT_EQ(os.cClassDevs.load(), 0);
}

TEST_F(JackSenseTest, FlagRaisedDuringARefreshLetsItEndAndStartsNoOther) {
    ASSERT_TRUE(info.m_Link.Open());
    int cSleeps = 0;
    TakeOverSleeps([&](DWORD) { ++cSleeps; });
    const FakeDriverOs::IoctlHandler answer = os.onIoctl;
    os.onIoctl = [&](const FakeDriverOs::IoRequest& request, LPVOID pOutput, DWORD* pcbReturned) {
        if (request.dwCode == IOCTL_GET_EFFECT_SETTINGS) {
            g_bStopJackSense = 1;
        }
        return answer(request, pOutput, pcbReturned);
    };
    driver.record.ulNaturalBassEnable = 1;
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    EXPECT_EQ(os.cClassDevs.load(), 1);
    EXPECT_EQ(cSleeps, 1);
    // The refresh went on past the read that saw the flag go up.
    EXPECT_EQ(info.m_bNaturalBassOn, TRUE);
    EXPECT_EQ(info.m_bRecordValid, TRUE);
}

TEST_F(JackSenseTest, FlagRaisedWhileActionsWaitStartsNoRefresh) {
    // A refresh, then a change made during the next one and not yet sent:
    // the refresh after waits for the UI thread to send it.
    ASSERT_EQ(UpdateSettingsView(&info, nullptr), 1);
    ASSERT_TRUE(info.m_Gate.TryEnterRefresh());
    info.m_Gate.Act(&info, nullptr, SettingsControl::NaturalBass, 1);
    info.m_Gate.LeaveRefresh(nullptr);
    ASSERT_TRUE(info.m_Gate.HasPending());
    const int cRefreshesBefore = os.cClassDevs.load();

    std::vector<DWORD> sleeps;
    TakeOverSleeps([&](DWORD dwMs) {
        sleeps.push_back(dwMs);
        if (sleeps.size() > 1) {
            g_bStopJackSense = 1; // the window closes while the thread waits
        }
    });
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u)
        << "the polling thread is still waiting after the window closed";
    EXPECT_EQ(os.cClassDevs.load(), cRefreshesBefore) << "a refresh began after the close";
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], 500u);

    // What waited still goes out, as the close sends it.
    info.m_Gate.RunPending(&info, nullptr, false);
    EXPECT_FALSE(info.m_Gate.HasPending());
    EXPECT_EQ(driver.CountSets(), 1u);
}

TEST_F(JackSenseTest, WithoutAControllerItOnlySleeps) {
    // A controller exists, but not as the thread's argument: the thread must
    // not reach for it.
    g_pEndpointInfo = &info;
    std::vector<DWORD> sleeps;
    TakeOverSleeps([&](DWORD dwMs) {
        sleeps.push_back(dwMs);
        if (sleeps.size() == 3) {
            g_bStopJackSense = 1;
        }
    });
    EXPECT_EQ(Finish(Start(nullptr), kStuckMs), 0u)
        << "the thread does not end, or does not sleep, without a controller";
    EXPECT_EQ(sleeps, (std::vector<DWORD>{500, 500, 500}));
    EXPECT_TRUE(os.calls.empty());
    EXPECT_TRUE(os.ioctls.empty());
}

TEST_F(JackSenseTest, FailedCycleLeavesAllFourTogglesCleared) {
    // Every refresh fails at the capability class; the toggles a handler set
    // are gone after one cycle and polling goes on.
    os.bClassDevsFails = true;
    info.m_bSseOn = info.m_bHeadphoneOn = info.m_bNaturalBassOn = info.m_bHeadphoneMode = TRUE;
    TakeOverSleeps([&](DWORD) {
        if (os.cClassDevs.load() == 3) {
            g_bStopJackSense = 1;
        }
    });
    EXPECT_EQ(Finish(Start(&info), kStuckMs), 0u);
    EXPECT_EQ(os.cClassDevs.load(), 3);
    EXPECT_EQ(info.m_bSseOn | info.m_bHeadphoneOn | info.m_bNaturalBassOn | info.m_bHeadphoneMode,
              0);
}

namespace {

// A UI thread in the apartment dwModel says, as start-up finds it: it builds
// the controller and runs the first read there.
struct UiThreadStart {
    DWORD dwModel;
    std::unique_ptr<CEndpointInfo> info = nullptr;
    HRESULT hrRead = E_FAIL;
};

unsigned __stdcall StartOnTheUiThread(void* pArg) {
    auto* pStart = static_cast<UiThreadStart*>(pArg);
    const HRESULT hrCom = CoInitializeEx(nullptr, pStart->dwModel);
    pStart->info.reset(new CEndpointInfo);
    if (pStart->info->m_Link.Open()) {
        pStart->hrRead = pStart->info->GetDefaultDevEndpStringId();
    }
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return 0;
}

} // namespace

// Core Audio's objects are made and called in the multithreaded apartment
// only, whether the UI thread is in it or, made single-threaded before
// start-up (an input method can do that), cannot join it; the polling thread
// joins it itself.
TEST_F(JackSenseTest, CoreAudioIsCalledFromTheMultithreadedApartmentOnly) {
    for (DWORD dwModel : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        SCOPED_TRACE(dwModel == COINIT_APARTMENTTHREADED ? "single-threaded" : "multithreaded");
        g_bStopJackSense = 0;
        CheckTheApartmentsOfAStart(dwModel);
    }
}

void JackSenseTest::CheckTheApartmentsOfAStart(DWORD dwModel) {
    driver.ulVersion = DRIVER_VERSION_2;
    audio.cCallsOutsideTheMta = 0;
    audio.cCoreAudioCalls = 0;
    UiThreadStart start{dwModel};
    HANDLE hUiThread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, StartOnTheUiThread, &start, 0, nullptr));
    ASSERT_NE(hUiThread, nullptr);
    ASSERT_EQ(Finish(hUiThread, kStuckMs), 0u);
    ASSERT_NE(start.info, nullptr);
    EXPECT_EQ(start.hrRead, S_OK);
    const int cCallsAtStart = audio.cCoreAudioCalls;
    EXPECT_GE(cCallsAtStart, 3) << "the controller did not look for the endpoint";

    // The polling thread, until one of its refreshes has asked for the
    // endpoint.
    TakeOverSleeps([&](DWORD) {
        if (audio.cCoreAudioCalls >= cCallsAtStart + 2) {
            g_bStopJackSense = 1;
        }
    });
    EXPECT_EQ(Finish(Start(start.info.get()), kStuckMs), 0u);
    EXPECT_GE(audio.cCoreAudioCalls, cCallsAtStart + 2);
    EXPECT_EQ(audio.cCallsOutsideTheMta, 0);
    EXPECT_EQ(EndpointIdOfInput(driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS).back().input),
              audio.id);
}
