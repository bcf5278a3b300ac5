// A version 2 driver while the default playback endpoint keeps changing or
// vanishing, with the polling thread refreshing and the user clicking on
// the UI thread: every get must name the endpoint current at that read, and
// every set the endpoint its read asked for, also when that read obtained no
// new ID.
#include <gtest/gtest.h>

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "AnsweredController.h"
#include "SettingsView.h"

namespace {

// Far beyond what the run needs anywhere; reached only when a thread is stuck.
const DWORD kStuckMs = 60000;

class EndpointChangeTest : public AnsweredControllerTest {
protected:
    // Written by the polling thread at each read, read by the UI thread's
    // sets; the lock keeps the test's own bookkeeping whole.
    std::mutex lock;
    std::mt19937 rng{7};
    std::wstring currentId;   // the newest ID a read obtained
    bool bIdThisRead = false; // the last read obtained one
    bool bReadOk = false;     // the last read succeeded
    ULONG ulJack = 0;         // the jack word it returned
    ULONG ulEarlierJack = 0;  // and the good read before
    std::vector<std::string> faults;
    int cGets = 0, cFailedGets = 0, cSets = 0, cNoIdSets = 0, cChanges = 0, cVanished = 0;

    void Fault(const std::string& text) {
        if (faults.size() < 20) {
            faults.push_back(text);
        }
    }

    // At the start of each refresh (the flags query), the machine's default
    // endpoint moves on: a new device, the same one, none at all, or one
    // whose ID cannot be read.
    void MoveEndpoint() {
        std::lock_guard<std::mutex> guard(lock);
        const unsigned uRoll = rng() % 10;
        audio.bNoDefault = uRoll == 0 || uRoll == 1;
        audio.hrGetId = uRoll == 2 ? E_OUTOFMEMORY : S_OK;
        if (uRoll >= 5) {
            wchar_t wszId[80];
            swprintf(wszId, 80, L"{0.0.0.00000000}.{%08x-2222-4222-8222-%012x}",
                     static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
            audio.id = wszId;
            ++cChanges;
        }
        cVanished += audio.bNoDefault ? 1 : 0;
        bIdThisRead = !audio.bNoDefault && audio.hrGetId == S_OK;
        if (bIdThisRead) {
            currentId = audio.id;
        }
        bReadOk = false;
    }

    BOOL Answer(const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                DWORD* pcbReturned) override {
        *pcbReturned = 0;
        switch (request.dwCode) {
        case IOCTL_GET_PLATFORM_FLAGS:
            MoveEndpoint();
            *static_cast<ULONG*>(pOutput) = VIRELO_FLAG_HOME_THEATER;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_DRIVER_VERSION:
            *static_cast<ULONG*>(pOutput) = DRIVER_VERSION_2;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_ENDPOINT_SETTINGS: {
            std::lock_guard<std::mutex> guard(lock);
            ++cGets;
            if (EndpointIdOfInput(request.input) != currentId) {
                Fault("a get named another endpoint than the current one");
            }
            // Now and then the read fails, and no set may follow it.
            if (rng() % 8 == 0) {
                ++cFailedGets;
                SetLastError(ERROR_GEN_FAILURE);
                return FALSE;
            }
            ENDPOINT_EFFECT_SETTINGS block = {};
            block.Settings.ulBassBoostLevel = 3;
            ulEarlierJack = ulJack;
            block.Settings.ulHeadphoneJack = ulJack = rng() % 2;
            memcpy(pOutput, &block, sizeof(block));
            *pcbReturned = sizeof(block);
            bReadOk = true;
            return TRUE;
        }
        case IOCTL_SET_ENDPOINT_SETTINGS: {
            std::lock_guard<std::mutex> guard(lock);
            ++cSets;
            if (!bReadOk) {
                Fault("a set after a failed read");
            }
            // The record read had every switch off; clicks may only have
            // turned on the words of a mode the user saw: the one that read
            // found, or, for a click held back by it, the one before.
            EFFECT_SETTINGS sent;
            memcpy(&sent, request.input.data() + 8, sizeof(sent));
            const bool bHeadphoneWords = sent.ulHeadphoneEnable != 0 ||
                                         sent.ulHeadphoneCompanion1 != 0 ||
                                         sent.ulHeadphoneCompanion2 != 0;
            const bool bSpeakerSeen = ulJack == 0 || ulEarlierJack == 0;
            const bool bHeadphoneSeen = ulJack != 0 || ulEarlierJack != 0;
            if (sent.ulHeadphoneJack != ulJack || sent.ulBassBoostLevel != 3 ||
                (sent.ulSseEnable != 0 && !bSpeakerSeen) || (bHeadphoneWords && !bHeadphoneSeen)) {
                Fault("a set changed words of the other mode, or words no click touches");
            }
            ULONG64 ullAddress = 0;
            memcpy(&ullAddress, request.input.data(), sizeof(ullAddress));
            const auto* pwszId = reinterpret_cast<const wchar_t*>(ullAddress);
            // The record is that of the endpoint the get named, the newest
            // ID obtained, whether or not this read obtained one.
            cNoIdSets += bIdThisRead ? 0 : 1;
            if (currentId != pwszId) {
                Fault(bIdThisRead ? "a set named another endpoint than the current one"
                                  : "a set after a read without an ID named another endpoint "
                                    "than the read asked for");
            }
            return TRUE;
        }
        default:
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
    }
};

} // namespace

TEST_F(EndpointChangeTest, GetsNameTheCurrentEndpointAndSetsTheOneTheirReadAskedFor) {
    // As start-up does: one refresh on this thread, then the polling thread.
    UpdateSettingsView(&info, hDlg);
    info.m_hDlg = hDlg;
    g_dwJackSensePauseMs = 2;
    HANDLE hThread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, InitHeadphoneJackSenseThreadProc, &info, 0, nullptr));
    ASSERT_NE(hThread, nullptr);

    HWND hSpatial = GetDlgItem(hDlg, IDC_SPATIAL);
    HWND hNaturalBass = GetDlgItem(hDlg, IDC_NATURAL_BASS);
    // Clicks go on until every case has come up often enough to mean
    // something, however fast or slow this machine runs the two threads.
    auto enough = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return cGets > 50 && cChanges > 10 && cVanished > 5 && cSets > 50 && cNoIdSets > 5;
    };
    const ULONGLONG ullLimit = GetTickCount64() + kStuckMs;
    int cClicks = 0;
    bool bEnough = false;
    while (!(bEnough = enough()) && GetTickCount64() < ullLimit) {
        // Clicks while the polling thread refreshes; the refresh's control
        // calls are served here, by the message pump.
        SendMessageA(cClicks % 3 == 0 ? hNaturalBass : hSpatial, BM_CLICK, 0, 0);
        ++cClicks;
        PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        PumpMessages();
    }
    g_bStopJackSense = 1;
    // The thread may be inside a refresh that waits on this thread's windows.
    const ULONGLONG ullEndLimit = GetTickCount64() + kStuckMs;
    while (MsgWaitForMultipleObjects(1, &hThread, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) {
        PumpMessages();
        ASSERT_LT(GetTickCount64(), ullEndLimit)
            << "the polling thread did not end in " << kStuckMs / 1000 << " s; it looks stuck";
    }
    DWORD dwExitCode = STILL_ACTIVE;
    GetExitCodeThread(hThread, &dwExitCode);
    CloseHandle(hThread);
    PumpMessages();

    std::lock_guard<std::mutex> guard(lock);
    printf("%d gets (%d failed), %d endpoint changes, %d reads without a device, %d clicks, "
           "%d sets (%d after a read without an ID)\n",
           cGets, cFailedGets, cChanges, cVanished, cClicks, cSets, cNoIdSets);
    EXPECT_TRUE(bEnough) << "after " << kStuckMs / 1000
                         << " s not every case had come up; the polling or the clicks look stuck";
    EXPECT_EQ(dwExitCode, 0u);
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    // Between reads at most one ID string is alive, and nothing was freed twice.
    EXPECT_LE(audio.liveIds.size(), 1u);
    EXPECT_EQ(audio.cStrayFrees, 0);
    EXPECT_EQ(audio.DevicesAlive(), 0);
}
