// Thousands of user actions on the UI thread while the polling thread
// refreshes back to back and the stand-in's record changes under both. The
// system calls are watched through the seams: no two control-device
// requests are ever in flight at once, every set carries the record of the
// last read with only the words of recent actions changed (and those by
// the mode that read found), and no set names a freed endpoint ID string.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <process.h>
#include <string.h>
#include <atomic>
#include <mutex>
#include <random>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "DriverOs.h"
#include "EndpointInfo.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "SettingsOs.h"
#include "SettingsView.h"
#include "SimClient.h"
#include "StandInFixture.h"
#include "resource.h"

namespace {

ULONG WordAt(const void* pRecord, size_t offset) {
    ULONG ul;
    memcpy(&ul, static_cast<const BYTE*>(pRecord) + offset, sizeof(ul));
    return ul;
}

// What the seams saw. Touched from both threads, under its lock.
struct Watch {
    std::mutex lock;
    std::atomic<int> cInFlight{0};
    std::atomic<int> cOverlaps{0};
    std::atomic<int> cRefreshStarts{0};
    bool bHaveRead = false;
    EFFECT_SETTINGS lastRead = {};
    bool bSentSinceRead = false;
    EFFECT_SETTINGS lastSent = {};
    std::vector<std::string> faults;
    int cSets = 0;

    void Fault(const std::string& what) {
        if (faults.size() < 20) {
            faults.push_back(what);
        }
    }
};

Watch* g_pWatch = nullptr;
CEndpointInfo* g_pInfo = nullptr;

bool IsControlRequest(DWORD dwCode) {
    return dwCode != IOCTL_GET_PLATFORM_FLAGS;
}

// Each set is the record of the last read with the words of the actions
// applied since; so it differs from the set before it (or from the read) in
// the words of one action at most, and the spatial words it changes are
// those of the mode that read found.
void CheckSet(const EFFECT_SETTINGS& sent, ULONG64 ullAddress, bool bEndpoint) {
    Watch& watch = *g_pWatch;
    std::lock_guard<std::mutex> guard(watch.lock);
    ++watch.cSets;
    if (!watch.bHaveRead) {
        watch.Fault("a set before any read");
        return;
    }
    const EFFECT_SETTINGS& base = watch.bSentSinceRead ? watch.lastSent : watch.lastRead;
    std::set<size_t> changed;
    for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
        if (WordAt(&sent, offset) != WordAt(&base, offset)) {
            changed.insert(offset);
        }
    }
    const bool bHeadphoneMode = watch.lastRead.ulHeadphoneJack != 0;
    const std::set<size_t> headphoneWords = {4, 20, 52};
    const bool bOneAction =
        changed.empty() || changed == std::set<size_t>{60} || changed == std::set<size_t>{68} ||
        (changed == std::set<size_t>{44} && !bHeadphoneMode) ||
        (bHeadphoneMode && std::includes(headphoneWords.begin(), headphoneWords.end(),
                                         changed.begin(), changed.end()));
    if (!bOneAction) {
        std::string words;
        for (size_t offset : changed) {
            words += " +" + std::to_string(offset);
        }
        watch.Fault(std::string(bHeadphoneMode ? "headphone" : "speaker") +
                    " mode: a set changed words" + words);
    }
    if (sent.ulHeadphoneEnable != sent.ulHeadphoneCompanion1 ||
        sent.ulHeadphoneEnable != sent.ulHeadphoneCompanion2) {
        watch.Fault("the three headphone words differ");
    }
    watch.lastSent = sent;
    watch.bSentSinceRead = true;
    if (bEndpoint) {
        const void* pAddress = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(ullAddress));
        const bool bCurrent =
            pAddress == g_pInfo->m_pwszDeviceId &&
            (pAddress == g_pInfo->szEndpStrId || *g_pInfo->m_pwszDeviceId == L'\0');
        // The current ID string is the only one alive: any other address is
        // one that a refresh has freed.
        if (!bCurrent) {
            watch.Fault("a set names an ID string that is not the current one");
        }
    }
}

BOOL WINAPI WatchedDeviceIoControl(HANDLE hDevice, DWORD dwCode, LPVOID pInput, DWORD cbInput,
                                   LPVOID pOutput, DWORD cbOutput, LPDWORD pcbReturned,
                                   LPOVERLAPPED pOverlapped) {
    Watch& watch = *g_pWatch;
    const bool bControl = IsControlRequest(dwCode);
    if (bControl && watch.cInFlight.fetch_add(1) != 0) {
        ++watch.cOverlaps;
    }
    if (dwCode == IOCTL_SET_EFFECT_SETTINGS) {
        CheckSet(*static_cast<const EFFECT_SETTINGS*>(pInput), 0, false);
    } else if (dwCode == IOCTL_SET_ENDPOINT_SETTINGS) {
        const auto* pBlock = static_cast<const ENDPOINT_EFFECT_SETTINGS*>(pInput);
        CheckSet(pBlock->Settings, pBlock->ullEndpointIdAddress, true);
    }
    const BOOL bResult = kRealDriverOs.DeviceIoControl(hDevice, dwCode, pInput, cbInput, pOutput,
                                                       cbOutput, pcbReturned, pOverlapped);
    if (bResult && *pcbReturned != 0 &&
        (dwCode == IOCTL_GET_EFFECT_SETTINGS || dwCode == IOCTL_GET_ENDPOINT_SETTINGS)) {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.lastRead = dwCode == IOCTL_GET_EFFECT_SETTINGS
                             ? *static_cast<const EFFECT_SETTINGS*>(pOutput)
                             : static_cast<const ENDPOINT_EFFECT_SETTINGS*>(pOutput)->Settings;
        watch.bHaveRead = true;
        watch.bSentSinceRead = false;
    }
    if (bControl) {
        --watch.cInFlight;
    }
    return bResult;
}

HDEVINFO WINAPI WatchedGetClassDevs(const GUID* pGuid, PCSTR pszEnumerator, HWND hParent,
                                    DWORD dwFlags) {
    // The capability class is the first thing every refresh asks for.
    if (*pGuid == GUID_PLATFORM_INTERFACE) {
        ++g_pWatch->cRefreshStarts;
    }
    return kRealDriverOs.SetupDiGetClassDevsA(pGuid, pszEnumerator, hParent, dwFlags);
}

// Rewrites the stand-in's records, a new generation every few milliseconds:
// every uninterpreted word tells the generation, the jack flips.
unsigned __stdcall ChangeRecords(void* pArg) {
    auto* pbStop = static_cast<std::atomic<bool>*>(pArg);
    CSimClient sim;
    if (!sim.Connect()) {
        return 1;
    }
    EFFECT_SETTINGS record = CSimClient::DefaultRecord();
    for (ULONG ulGeneration = 1; !pbStop->load(); ++ulGeneration) {
        ULONG* pulWords = reinterpret_cast<ULONG*>(&record);
        for (size_t i = 0; i < EFFECT_SETTINGS_SIZE / 4; ++i) {
            pulWords[i] = (ulGeneration << 8) | static_cast<ULONG>(i);
        }
        record.ulPlatform = VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER;
        record.ulHeadphoneJack = (ulGeneration / 3) % 2;
        record.ulHeadphoneEnable = record.ulHeadphoneCompanion1 = record.ulHeadphoneCompanion2 =
            ulGeneration % 2;
        record.ulSseEnable = (ulGeneration / 2) % 2;
        record.ulNaturalBassEnable = (ulGeneration / 5) % 2;
        record.ulBassBoostLevel = ulGeneration % 7;
        sim.SetRecord(record);
        Sleep(7);
    }
    return 0;
}

bool PumpFor(DWORD dwMs) {
    const DWORD dwStart = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (GetTickCount() - dwStart < dwMs);
    return true;
}

} // namespace

class SeparationStressTest : public StandInTest {};

TEST_F(SeparationStressTest, ActionsNeverInterleaveWithRefreshes) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    Watch watch;
    g_pWatch = &watch;
    g_DriverOs.DeviceIoControl = WatchedDeviceIoControl;
    g_DriverOs.SetupDiGetClassDevsA = WatchedGetClassDevs;

    for (ULONG ulVersion : {ULONG(DRIVER_VERSION_2), 1ul}) {
        SCOPED_TRACE(ulVersion);
        ASSERT_TRUE(m_sim.Reset());
        ASSERT_TRUE(m_sim.SetVersion(ulVersion));

        CEndpointInfo info;
        g_pInfo = &info;
        g_pEndpointInfo = &info;
        HWND hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS),
                                       nullptr, SettingsDlgProc, 0);
        ASSERT_NE(hDlg, nullptr);
        UpdateSettingsView(&info, hDlg);
        info.m_hDlg = hDlg;

        std::atomic<bool> bStopChanger{false};
        HANDLE hChanger = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, ChangeRecords, &bStopChanger, 0, nullptr));
        g_bStopJackSense = 0;
        // Refreshes nearly back to back; the short pause lets actions that
        // waited for one through before the next.
        g_dwJackSensePauseMs = 2;
        HANDLE hPoller = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, InitHeadphoneJackSenseThreadProc, &info, 0, nullptr));
        ASSERT_NE(hPoller, nullptr);

        std::mt19937 random(20261218u + ulVersion);
        const int kActions = 2500;
        for (int i = 0; i < kActions; ++i) {
            const int iKind = static_cast<int>(random() % 3);
            if (iKind == 0) {
                SendDlgItemMessageA(hDlg, IDC_SPATIAL, BM_CLICK, 0, 0);
            } else if (iKind == 1) {
                SendDlgItemMessageA(hDlg, IDC_NATURAL_BASS, BM_CLICK, 0, 0);
            } else {
                HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
                SendMessageA(hSlider, TBM_SETPOS, TRUE, random() % 7);
                SendMessageA(hDlg, WM_HSCROLL, random() % 2 ? TB_ENDTRACK : TB_THUMBTRACK,
                             reinterpret_cast<LPARAM>(hSlider));
            }
            PumpFor(random() % 3);
        }

        // Stop; the UI thread keeps serving the poller until it has ended.
        g_bStopJackSense = 1;
        const DWORD dwStop = GetTickCount();
        while (MsgWaitForMultipleObjects(1, &hPoller, FALSE, 50, QS_ALLINPUT) != WAIT_OBJECT_0 &&
               GetTickCount() - dwStop < 20000) {
            PumpFor(0);
        }
        EXPECT_EQ(WaitForSingleObject(hPoller, 0), WAIT_OBJECT_0) << "the polling thread hangs";
        bStopChanger = true;
        WaitForSingleObject(hChanger, 10000);
        CloseHandle(hChanger);
        CloseHandle(hPoller);
        g_pEndpointInfo = nullptr;
        DestroyWindow(hDlg);
        PumpFor(0);

        std::lock_guard<std::mutex> guard(watch.lock);
        EXPECT_EQ(watch.cOverlaps.load(), 0) << "a handler's request overlapped a refresh's";
        EXPECT_GT(watch.cRefreshStarts.load(), 100);
        EXPECT_GT(watch.cSets, kActions / 5);
        for (const auto& fault : watch.faults) {
            ADD_FAILURE() << fault;
        }
        watch.faults.clear();
        watch.bHaveRead = false;
        printf("version %lu: %d actions, %d sets, %d refreshes\n", ulVersion, kActions, watch.cSets,
               watch.cRefreshStarts.load());
        watch.cSets = 0;
        watch.cRefreshStarts = 0;
    }
    g_DriverOs = kRealDriverOs;
    g_SettingsOs = kRealSettingsOs;
    g_dwJackSensePauseMs = 500;
    g_bStopJackSense = 0;
}
