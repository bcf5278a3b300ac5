// User actions on the UI thread while the polling thread refreshes back to
// back against a slow driver whose record, jack included, keeps changing.
// The system calls are watched through the seams: no two control-device
// requests are ever in flight at once, and every action reaches the driver
// as exactly one set, in order, carrying the record as it stood after that
// action and every one before it (from the last read on); a spatial click
// carries the toggle whose state the box showed when the click toggled it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <process.h>
#include <string.h>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include "DriverOs.h"
#include "EndpointInfo.h"
#include "HandDown.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "SettingsOs.h"
#include "SettingsView.h"
#include "SimClient.h"
#include "StandInFixture.h"
#include "resource.h"

namespace {

// What the user did, as the test saw the window when doing it.
struct MadeAction {
    int iIndex;
    SettingsTarget target;
    ULONG ulValue;
};

// What the seams saw. Touched from both threads, under its lock.
struct Watch {
    std::mutex lock;
    std::atomic<int> cInFlight{0};
    std::atomic<int> cOverlaps{0};
    std::atomic<DWORD> dwReadDelayMs{0};
    HANDLE hReading = nullptr; // set while a settings read is in the driver
    HANDLE hReadsGo = nullptr; // reset: reads wait for it
    bool bHaveRead = false;
    // The record the driver holds as far as the program knows: the last
    // read, then each set on top of it.
    EFFECT_SETTINGS base = {};
    // The endpoint ID the last endpoint get carried, up to its NUL.
    std::wstring askedId;
    std::deque<MadeAction> due;
    int iCurrentAction = -1; // the action whose handler runs now, or -1
    int cSets = 0;
    int cDeferred = 0;
    int cReads = 0;
    std::vector<ULONG> levelsSent;
    std::vector<std::string> faults; // the first few, of cFaults
    int cFaults = 0;

    void Fault(const std::string& what) {
        ++cFaults;
        if (faults.size() < 20) {
            faults.push_back(what);
        }
    }
};

Watch* g_pWatch = nullptr;
CEndpointInfo* g_pInfo = nullptr;

const char* TargetName(SettingsTarget target) {
    switch (target) {
    case SettingsTarget::Sse:
        return "speaker effect";
    case SettingsTarget::Headphone:
        return "headphone effect";
    case SettingsTarget::NaturalBass:
        return "Natural Bass";
    default:
        return "Bass Boost";
    }
}

void ApplyTo(EFFECT_SETTINGS* pRecord, const MadeAction& action) {
    switch (action.target) {
    case SettingsTarget::Sse:
        pRecord->ulSseEnable = action.ulValue;
        break;
    case SettingsTarget::Headphone:
        pRecord->ulHeadphoneEnable = pRecord->ulHeadphoneCompanion1 =
            pRecord->ulHeadphoneCompanion2 = action.ulValue;
        break;
    case SettingsTarget::NaturalBass:
        pRecord->ulNaturalBassEnable = action.ulValue;
        break;
    default:
        pRecord->ulBassBoostLevel = action.ulValue;
        break;
    }
}

void CheckSet(const EFFECT_SETTINGS& sent, ULONG64 ullAddress, bool bEndpoint) {
    Watch& watch = *g_pWatch;
    std::lock_guard<std::mutex> guard(watch.lock);
    ++watch.cSets;
    watch.levelsSent.push_back(sent.ulBassBoostLevel);
    if (watch.due.empty()) {
        watch.Fault("a set that no action asked for");
        return;
    }
    const MadeAction action = watch.due.front();
    watch.due.pop_front();
    if (action.iIndex != watch.iCurrentAction) {
        ++watch.cDeferred;
    }
    if (!watch.bHaveRead) {
        watch.Fault("a set before any read");
        return;
    }
    EFFECT_SETTINGS expected = watch.base;
    ApplyTo(&expected, action);
    if (memcmp(&sent, &expected, sizeof(sent)) != 0) {
        std::string words;
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            ULONG ulSent, ulExpected;
            memcpy(&ulSent, reinterpret_cast<const BYTE*>(&sent) + offset, 4);
            memcpy(&ulExpected, reinterpret_cast<const BYTE*>(&expected) + offset, 4);
            if (ulSent != ulExpected) {
                words += " +" + std::to_string(offset) + " sent " + std::to_string(ulSent) +
                         " due " + std::to_string(ulExpected) + ";";
            }
        }
        watch.Fault("action " + std::to_string(action.iIndex) + " (" + TargetName(action.target) +
                    " " + std::to_string(action.ulValue) + "):" + words);
    }
    watch.base = sent;
    // The endpoint whose settings the last read returned: the one its get
    // asked for.
    if (bEndpoint &&
        watch.askedId != reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(ullAddress))) {
        watch.Fault("a set names another endpoint than the read asked for");
    }
}

BOOL WINAPI WatchedDeviceIoControl(HANDLE hDevice, DWORD dwCode, LPVOID pInput, DWORD cbInput,
                                   LPVOID pOutput, DWORD cbOutput, LPDWORD pcbReturned,
                                   LPOVERLAPPED pOverlapped) {
    Watch& watch = *g_pWatch;
    const bool bControl = dwCode != IOCTL_GET_PLATFORM_FLAGS;
    const bool bRead = dwCode == IOCTL_GET_EFFECT_SETTINGS || dwCode == IOCTL_GET_ENDPOINT_SETTINGS;
    if (bControl && watch.cInFlight.fetch_add(1) != 0) {
        ++watch.cOverlaps;
    }
    if (dwCode == IOCTL_SET_EFFECT_SETTINGS) {
        CheckSet(*static_cast<const EFFECT_SETTINGS*>(pInput), 0, false);
    } else if (dwCode == IOCTL_SET_ENDPOINT_SETTINGS) {
        const auto* pBlock = static_cast<const ENDPOINT_EFFECT_SETTINGS*>(pInput);
        CheckSet(pBlock->Settings, pBlock->ullEndpointIdAddress, true);
    }
    if (dwCode == IOCTL_GET_ENDPOINT_SETTINGS) {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.askedId.assign(static_cast<const wchar_t*>(pInput),
                             wcsnlen(static_cast<const wchar_t*>(pInput), cbInput / 2));
    }
    if (bRead) {
        // A slow driver: the refresh holds the controller all this time.
        SetEvent(watch.hReading);
        WaitForSingleObject(watch.hReadsGo, INFINITE);
        Sleep(watch.dwReadDelayMs.load());
    }
    const BOOL bResult = kRealDriverOs.DeviceIoControl(hDevice, dwCode, pInput, cbInput, pOutput,
                                                       cbOutput, pcbReturned, pOverlapped);
    if (bRead) {
        ResetEvent(watch.hReading);
        if (bResult && *pcbReturned != 0) {
            std::lock_guard<std::mutex> guard(watch.lock);
            watch.base = dwCode == IOCTL_GET_EFFECT_SETTINGS
                             ? *static_cast<const EFFECT_SETTINGS*>(pOutput)
                             : static_cast<const ENDPOINT_EFFECT_SETTINGS*>(pOutput)->Settings;
            watch.bHaveRead = true;
            ++watch.cReads;
        }
    }
    if (bControl) {
        --watch.cInFlight;
    }
    return bResult;
}

// The words of the spatial effect: only the program's sets change them, so
// that the box's tick tells which of the two toggles it shows.
bool IsSpatialWord(size_t offset) {
    return offset == VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulSseEnable) ||
           offset == VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneEnable) ||
           offset == VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion1) ||
           offset == VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion2);
}

// Rewrites the stand-in's records word by word, a new generation every few
// milliseconds: every uninterpreted word tells the generation, the jack
// flips, Natural Bass and the level move; the spatial words stay as the
// program set them.
unsigned __stdcall ChangeRecords(void* pArg) {
    auto* pbStop = static_cast<std::atomic<bool>*>(pArg);
    CSimClient sim;
    if (!sim.Connect()) {
        return 1;
    }
    for (ULONG ulGeneration = 1; !pbStop->load(); ++ulGeneration) {
        EFFECT_SETTINGS record;
        ULONG* pulWords = reinterpret_cast<ULONG*>(&record);
        for (size_t i = 0; i < EFFECT_SETTINGS_SIZE / 4; ++i) {
            pulWords[i] = (ulGeneration << 8) | static_cast<ULONG>(i);
        }
        record.ulPlatform = VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER;
        record.ulHeadphoneJack = (ulGeneration / 3) % 2;
        record.ulNaturalBassEnable = (ulGeneration / 5) % 2;
        record.ulBassBoostLevel = ulGeneration % 7;
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            if (!IsSpatialWord(offset)) {
                sim.SetWord(static_cast<ULONG>(offset), pulWords[offset / 4]);
            }
        }
        Sleep(7);
    }
    return 0;
}

// Serves the window (and the poller's calls to it) for about this long.
void PumpFor(DWORD dwMs) {
    const DWORD dwStart = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (GetTickCount() - dwStart < dwMs);
}

// Serves the window until the condition holds; false after the limit.
template <typename Condition>
bool PumpUntil(Condition condition, DWORD dwLimitMs = 120000) {
    const DWORD dwStart = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - dwStart > dwLimitMs) {
            return false;
        }
        PumpFor(1);
    }
    return true;
}

const DWORD kStuckMs = 180000;

} // namespace

// The real dialog over a controller, the seams watched, and the polling
// thread running against the stand-in.
class SeparationStressTest : public StandInTest {
public:
    Watch watch;
    CEndpointInfo* pInfo = nullptr;
    HWND hDlg = nullptr;
    HANDLE hPoller = nullptr;
    std::unique_ptr<HandDown> button; // while a drag holds the mouse

    void SetUp() override {
        StandInTest::SetUp();
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        watch.hReading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        watch.hReadsGo = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        g_pWatch = &watch;
        g_DriverOs.DeviceIoControl = WatchedDeviceIoControl;
    }
    void TearDown() override {
        g_DriverOs = kRealDriverOs;
        g_SettingsOs = kRealSettingsOs;
        g_dwJackSensePauseMs = 500;
        g_bStopJackSense = 0;
        CloseHandle(watch.hReading);
        CloseHandle(watch.hReadsGo);
        StandInTest::TearDown();
    }

    void Start(ULONG ulVersion, DWORD dwPauseMs) {
        ASSERT_TRUE(m_sim.Reset());
        ASSERT_TRUE(m_sim.SetVersion(ulVersion));
        // The two spatial toggles apart: the box's tick tells them apart.
        ASSERT_TRUE(SetSpatialWords());
        pInfo = new CEndpointInfo;
        g_pInfo = pInfo;
        g_pEndpointInfo = pInfo;
        hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS),
                                  nullptr, SettingsDlgProc, 0);
        ASSERT_NE(hDlg, nullptr);
        ASSERT_EQ(UpdateSettingsView(pInfo, hDlg), 1);
        pInfo->m_hDlg = hDlg;
        g_bStopJackSense = 0;
        g_dwJackSensePauseMs = dwPauseMs;
        hPoller = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, InitHeadphoneJackSenseThreadProc, pInfo, 0, nullptr));
        ASSERT_NE(hPoller, nullptr);
    }

    // Stops the poller (serving it until it has ended), then lets what
    // still waits go out.
    void Stop() {
        g_bStopJackSense = 1;
        EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(hPoller, 0) == WAIT_OBJECT_0; }))
            << "the polling thread does not end";
        EXPECT_TRUE(PumpUntil([&] { return !pInfo->m_Gate.HasPending(); }))
            << "actions filed during the last refresh were never sent";
        CloseHandle(hPoller);
        g_pEndpointInfo = nullptr;
        button.reset();
        DestroyWindow(hDlg);
        PumpFor(0);
        // The controller is never destroyed in the program; here the next
        // case needs a fresh one, and no thread uses this one any more.
        delete pInfo;
    }

    bool SetSpatialWords() {
        return m_sim.SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulSseEnable), 1) &&
               m_sim.SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneEnable), 0) &&
               m_sim.SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion1), 0) &&
               m_sim.SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion2), 0);
    }

    void Note(const MadeAction& action) {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.due.push_back(action);
        watch.iCurrentAction = action.iIndex;
    }
    void Done() {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.iCurrentAction = -1;
    }

    // Notes what a click about to be handled must send: the box's new state,
    // for the toggle whose state the box shows. That toggle is the one whose
    // value, in the record as the user left it (the last read or set, and
    // every action not sent yet), is the box's tick. When both toggles share
    // that value, either is the one the box shows; the label then names it.
    void NoteClick(int idBox, int iIndex) {
        const bool bTicked = IsDlgButtonChecked(hDlg, idBox) == BST_CHECKED;
        MadeAction action = {iIndex, SettingsTarget::NaturalBass, bTicked ? 0ul : 1ul};
        if (idBox == IDC_SPATIAL) {
            char szLabel[32];
            GetDlgItemTextA(hDlg, IDC_SPATIAL, szLabel, sizeof(szLabel));
            std::lock_guard<std::mutex> guard(watch.lock);
            EFFECT_SETTINGS state = watch.base;
            for (const MadeAction& due : watch.due) {
                ApplyTo(&state, due);
            }
            const bool bSpeaker = (state.ulSseEnable != 0) == bTicked;
            const bool bHeadphone = (state.ulHeadphoneEnable != 0) == bTicked;
            if (!bSpeaker && !bHeadphone) {
                watch.Fault("the box shows a state neither spatial toggle holds");
            }
            if (bSpeaker == bHeadphone) {
                action.target = strcmp(szLabel, kHeadphoneLabel) == 0 ? SettingsTarget::Headphone
                                                                      : SettingsTarget::Sse;
            } else {
                action.target = bSpeaker ? SettingsTarget::Sse : SettingsTarget::Headphone;
            }
        }
        Note(action);
    }
    // A click as the box reports it: toggled, then BN_CLICKED. (BM_CLICK would
    // take the mouse from a drag the case holds, and end it.)
    void Click(int idBox, int iIndex) {
        NoteClick(idBox, iIndex);
        HWND hBox = GetDlgItem(hDlg, idBox);
        CheckDlgButton(hDlg, idBox,
                       IsDlgButtonChecked(hDlg, idBox) == BST_CHECKED ? BST_UNCHECKED
                                                                      : BST_CHECKED);
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(idBox, BN_CLICKED),
                     reinterpret_cast<LPARAM>(hBox));
        Done();
    }
    // A thumb-track is a move of a drag: from the first on, the slider holds
    // the mouse and the button is down, until an end-track, which the button
    // coming up brings; the slider then gives up the mouse, as it does at a
    // release, and its second end-track repeats the first.
    void Slide(int iLevel, WORD wNotification, int iIndex) {
        Note(MadeAction{iIndex, SettingsTarget::BassBoost, static_cast<ULONG>(iLevel)});
        HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
        if (wNotification == TB_THUMBTRACK && !button) {
            button.reset(new HandDown({VK_LBUTTON}));
            SetCapture(hSlider);
        }
        if (wNotification == TB_ENDTRACK) {
            button.reset();
        }
        SendMessageA(hSlider, TBM_SETPOS, TRUE, iLevel);
        SendMessageA(hDlg, WM_HSCROLL, wNotification, reinterpret_cast<LPARAM>(hSlider));
        if (wNotification == TB_ENDTRACK && GetCapture() == hSlider) {
            ReleaseCapture();
        }
        Done();
    }

    void ExpectNoFaults() {
        std::lock_guard<std::mutex> guard(watch.lock);
        EXPECT_EQ(watch.cOverlaps.load(), 0) << "a handler's request overlapped a refresh's";
        EXPECT_TRUE(watch.due.empty()) << watch.due.size() << " actions never reached the driver";
        for (const auto& fault : watch.faults) {
            ADD_FAILURE() << fault;
        }
    }
};

TEST_F(SeparationStressTest, EveryActionIsOneSetInOrderWithTheRecordAsTheUserLeftIt) {
    for (ULONG ulVersion : {ULONG(DRIVER_VERSION_2), 1ul}) {
        SCOPED_TRACE(testing::Message() << "version " << ulVersion);
        watch.cSets = watch.cDeferred = watch.cReads = 0;
        watch.bHaveRead = false;
        watch.dwReadDelayMs = 30;
        // Refreshes nearly back to back, so that many actions land in one.
        ASSERT_NO_FATAL_FAILURE(Start(ulVersion, 2));
        std::atomic<bool> bStopChanger{false};
        HANDLE hChanger = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, ChangeRecords, &bStopChanger, 0, nullptr));

        // Until enough actions came during a refresh and enough right away.
        std::mt19937 random(20261218u + ulVersion);
        const int kEnoughDeferred = 150;
        const int kEnoughActions = 400;
        const DWORD dwStart = GetTickCount();
        int cActions = 0;
        for (;; ++cActions) {
            {
                std::lock_guard<std::mutex> guard(watch.lock);
                if (cActions >= kEnoughActions && watch.cDeferred >= kEnoughDeferred) {
                    break;
                }
            }
            ASSERT_LT(GetTickCount() - dwStart, kStuckMs)
                << "after " << cActions << " actions and " << watch.cSets
                << " sets the window looks stuck";
            switch (random() % 4) {
            case 0:
                Click(IDC_SPATIAL, cActions);
                break;
            case 1:
                Click(IDC_NATURAL_BASS, cActions);
                break;
            default:
                Slide(static_cast<int>(random() % 7), random() % 2 ? TB_ENDTRACK : TB_THUMBTRACK,
                      cActions);
                break;
            }
            PumpFor(random() % 28);
        }
        Stop();
        bStopChanger = true;
        WaitForSingleObject(hChanger, INFINITE);
        CloseHandle(hChanger);

        ExpectNoFaults();
        EXPECT_EQ(watch.cSets, cActions);
        if (watch.cFaults != 0) {
            printf("version %lu: %d actions mis-sent\n", ulVersion, watch.cFaults);
        }
        printf("version %lu: %d actions, %d sets (%d after a refresh), %d reads\n", ulVersion,
               cActions, watch.cSets, watch.cDeferred, watch.cReads);
        watch.faults.clear();
        watch.cFaults = 0;
    }
}

TEST_F(SeparationStressTest, SliderDragDuringASlowRefreshSendsEveryPositionInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(DRIVER_VERSION_2, 2));
    // The next read stays in the driver until the drag is over.
    ResetEvent(watch.hReadsGo);
    ResetEvent(watch.hReading);
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(watch.hReading, 0) == WAIT_OBJECT_0; },
                          kStuckMs))
        << "no refresh started";
    const int aiDrag[] = {4, 5, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    const int cDrag = sizeof(aiDrag) / sizeof(aiDrag[0]);
    for (int i = 0; i < cDrag; ++i) {
        Slide(aiDrag[i], i + 1 == cDrag ? TB_ENDTRACK : TB_THUMBTRACK, i);
    }
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        EXPECT_EQ(watch.cSets, 0) << "a set went out while the refresh held the controller";
        EXPECT_EQ(watch.due.size(), size_t(cDrag));
    }
    SetEvent(watch.hReadsGo);
    Stop();

    ExpectNoFaults();
    EXPECT_EQ(watch.levelsSent, std::vector<ULONG>(std::begin(aiDrag), std::end(aiDrag)));
}

// A jack change while the box is ticked for one mode and not for the other,
// and a click posted right behind the label change: the click drives the
// toggle whose tick the box showed when it toggled it, trial after trial.
TEST_F(SeparationStressTest, ClicksRightBehindAJackChangeDriveTheToggleTheirTickShowed) {
    ASSERT_NO_FATAL_FAILURE(Start(1, 2));
    static SeparationStressTest* s_pTest;
    static WNDPROC s_pfnButton;
    static bool s_bArmed;
    static bool s_bPosted;
    static int s_iTrial;
    s_pTest = this;
    s_bArmed = s_bPosted = false;
    HWND hBox = GetDlgItem(hDlg, IDC_SPATIAL);
    s_pfnButton = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        hBox, GWLP_WNDPROC,
        reinterpret_cast<LONG_PTR>(+[](HWND hButton, UINT uMsg, WPARAM wParam,
                                       LPARAM lParam) -> LRESULT {
            if (uMsg == BM_CLICK && s_bPosted) {
                s_bPosted = false;
                s_pTest->NoteClick(IDC_SPATIAL, s_iTrial);
                const LRESULT lResult = CallWindowProcA(s_pfnButton, hButton, uMsg, wParam, lParam);
                s_pTest->Done();
                return lResult;
            }
            const LRESULT lResult = CallWindowProcA(s_pfnButton, hButton, uMsg, wParam, lParam);
            if (uMsg == WM_SETTEXT && s_bArmed) {
                s_bArmed = false;
                s_bPosted = true;
                PostMessageA(hButton, BM_CLICK, 0, 0);
            }
            return lResult;
        })));

    const int kTrials = 150;
    auto reads = [&] {
        std::lock_guard<std::mutex> guard(watch.lock);
        return watch.cReads;
    };
    auto sets = [&] {
        std::lock_guard<std::mutex> guard(watch.lock);
        return watch.cSets;
    };
    ULONG ulJack = 0;
    for (s_iTrial = 0; s_iTrial < kTrials; ++s_iTrial) {
        SCOPED_TRACE(testing::Message() << "trial " << s_iTrial);
        // The speaker effect on, the headphone effect off, and the box showing
        // the current mode's after a whole refresh.
        ASSERT_TRUE(SetSpatialWords());
        const int cReadsBefore = reads();
        ASSERT_TRUE(PumpUntil(
            [&] {
                return reads() >= cReadsBefore + 2 &&
                       (IsDlgButtonChecked(hDlg, IDC_SPATIAL) == BST_CHECKED) == (ulJack == 0);
            },
            kStuckMs))
            << "the box never showed the mode's toggle";
        const int cSetsBefore = sets();
        s_bArmed = true;
        ulJack ^= 1;
        ASSERT_TRUE(m_sim.SetJack(ulJack));
        ASSERT_TRUE(PumpUntil([&] { return sets() == cSetsBefore + 1 && !s_bPosted; }, kStuckMs))
            << "the click behind the label change sent nothing";
    }
    SetWindowLongPtrA(hBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s_pfnButton));
    Stop();

    ExpectNoFaults();
    EXPECT_EQ(watch.cSets, kTrials);
    printf("%d clicks right behind a jack change, %d mis-sent\n", kTrials, watch.cFaults);
}
