#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <mmdeviceapi.h>
#include <string.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include "AppProcess.h"
#include "DriverProtocol.h"
#include "SimClient.h"
#include "resource.h"

namespace {

std::string g_exePath;

const char kTemplateLabel[] = "Virelo Vadev Erudu Rodorozo";
const int kSettingControls[] = {IDC_SPATIAL,          IDC_NATURAL_BASS,     IDC_BASS_BOOST,
                                IDC_BASS_BOOST_VALUE, IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE};

ULONG WordAt(const BYTE* pbRecord, size_t offset) {
    ULONG ul;
    memcpy(&ul, pbRecord + offset, sizeof(ul));
    return ul;
}

// The default render endpoint's ID, as this process's own Core Audio sees it.
std::wstring DefaultEndpointId() {
    std::wstring id;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* pEnumerator = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&pEnumerator)))) {
        IMMDevice* pDevice = nullptr;
        if (pEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDevice) == S_OK) {
            LPWSTR pwszId = nullptr;
            if (pDevice->GetId(&pwszId) == S_OK) {
                id = pwszId;
                CoTaskMemFree(pwszId);
            }
            pDevice->Release();
        }
        pEnumerator->Release();
    }
    return id;
}

} // namespace

class EndToEndTest : public ::testing::Test {
protected:
    CSimClient sim;
    CAppProcess app;
    EFFECT_SETTINGS record = CSimClient::DefaultRecord();

    void SetUp() override {
        ASSERT_TRUE(sim.Connect()) << "the driver stand-in is not running";
        ASSERT_TRUE(sim.Reset());
        // Speaker spatial effect on, Natural Bass off, level 4.
        record.ulSseEnable = 1;
        record.ulNaturalBassEnable = 0;
        record.ulBassBoostLevel = 4;
        ASSERT_TRUE(sim.SetRecord(record));
    }
    void TearDown() override {
        if (app.IsRunning()) {
            app.Close(kAppStuckMs);
        }
    }

    bool StartLive(const char* pszLabel = "Vadev Erudu Rodorozo") {
        return app.Start(g_exePath) &&
               Eventually([&] { return app.Text(IDC_SPATIAL) == pszLabel; });
    }

    std::vector<SimLogEntry> Requests(ULONG ulCode, ULONG ulFrom) {
        std::vector<SimLogEntry> requests;
        EXPECT_TRUE(sim.ReadRequests(ulCode, &requests, ulFrom)) << sim.LastError();
        return requests;
    }
    std::vector<SimLogEntry> Sets(ULONG ulFrom) {
        auto sets = Requests(IOCTL_SET_EFFECT_SETTINGS, ulFrom);
        auto endpointSets = Requests(IOCTL_SET_ENDPOINT_SETTINGS, ulFrom);
        sets.insert(sets.end(), endpointSets.begin(), endpointSets.end());
        return sets;
    }
    ULONG Mark() {
        ULONG ulNext = 0;
        EXPECT_TRUE(sim.NextSequence(&ulNext));
        return ulNext;
    }
    template <class Condition>
    static bool Eventually(Condition condition) {
        return WaitUntil(condition, kAppStuckMs);
    }
    // Two refreshes begun after the mark: a whole poll has passed, so
    // anything the program was to send by then has been sent.
    ::testing::AssertionResult PollPasses(ULONG ulFrom) {
        auto cGets = [&] {
            return Requests(IOCTL_GET_EFFECT_SETTINGS, ulFrom).size() +
                   Requests(IOCTL_GET_ENDPOINT_SETTINGS, ulFrom).size();
        };
        if (Eventually([&] { return cGets() >= 2; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the program read the driver " << cGets() << " times in " << kAppStuckMs / 1000
               << " s; its polling looks stuck";
    }

    // The condition holds at every look across three whole refreshes after
    // the mark. Every refresh begins with the tier query, which the stand-in
    // logs: once a fourth has begun, three have ended, and the look that
    // follows comes after them.
    template <class Condition>
    ::testing::AssertionResult StaysAcrossRefreshes(Condition condition, ULONG ulFrom) {
        const size_t kRefreshes = 3;
        size_t cBegun = 0;
        bool bLeft = false;
        const bool bDone = Eventually([&] {
            cBegun = Requests(IOCTL_GET_PLATFORM_FLAGS, ulFrom).size();
            bLeft = !condition();
            return bLeft || cBegun > kRefreshes;
        });
        if (bLeft) {
            return ::testing::AssertionFailure()
                   << "it changed with " << cBegun << " refreshes begun";
        }
        if (!bDone) {
            return ::testing::AssertionFailure()
                   << cBegun << " refreshes began in " << kAppStuckMs / 1000
                   << " s; the program's polling looks stuck";
        }
        return ::testing::AssertionSuccess();
    }

    // The slider's position as the program's window answers it; -1 when it
    // does not.
    LRESULT SliderPosition() {
        LRESULT lPosition = -1;
        SendWithin(app.Item(IDC_BASS_BOOST), TBM_GETPOS, 0, 0, &lPosition);
        return lPosition;
    }
    // The driver's level goes to each of these, and the slider with it.
    void ExpectTheSliderToFollow(std::initializer_list<ULONG> levels) {
        for (ULONG ulLevel : levels) {
            record.ulBassBoostLevel = ulLevel;
            ASSERT_TRUE(sim.SetRecord(record));
            EXPECT_TRUE(Eventually([&] {
                return SliderPosition() == LRESULT(ulLevel) &&
                       app.Text(IDC_BASS_BOOST_VALUE) == std::to_string(ulLevel);
            })) << "the slider shows "
                << SliderPosition() << ", \"" << app.Text(IDC_BASS_BOOST_VALUE)
                << "\", with the driver at " << ulLevel;
        }
    }

    void ExpectRecordWithChanges(const BYTE* pbRecord,
                                 std::vector<std::pair<size_t, ULONG>> changes) {
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            SCOPED_TRACE(testing::Message() << "word at +" << offset);
            ULONG ulExpected = WordAt(reinterpret_cast<const BYTE*>(&record), offset);
            for (const auto& change : changes) {
                if (change.first == offset) {
                    ulExpected = change.second;
                }
            }
            EXPECT_EQ(WordAt(pbRecord, offset), ulExpected);
        }
    }
    // What the user did since ulFrom went out as one set, and a poll later
    // still one: the driver's record with these changes.
    void ExpectOneSetSince(ULONG ulFrom, std::vector<std::pair<size_t, ULONG>> changes,
                           const char* pszNothingSent = "nothing was sent") {
        ASSERT_TRUE(Eventually([&] { return !Sets(ulFrom).empty(); })) << pszNothingSent;
        ASSERT_TRUE(PollPasses(Mark()));
        const auto sets = Sets(ulFrom);
        ASSERT_EQ(sets.size(), 1u);
        ExpectRecordWithChanges(sets[0].abInput, std::move(changes));
    }
};

TEST_F(EndToEndTest, StartShowsTheDriversState) {
    const ULONG ulFrom = Mark();
    ASSERT_TRUE(StartLive());
    EXPECT_TRUE(app.Ticked(IDC_SPATIAL));
    EXPECT_FALSE(app.Ticked(IDC_NATURAL_BASS));
    EXPECT_EQ(app.Text(IDC_NATURAL_BASS), "Natural Bass");
    HWND hSlider = app.Item(IDC_BASS_BOOST);
    EXPECT_EQ(SendMessageA(hSlider, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageA(hSlider, TBM_GETRANGEMAX, 0, 0), 6);
    EXPECT_EQ(SendMessageA(hSlider, TBM_GETPOS, 0, 0), 4);
    EXPECT_EQ(app.Text(IDC_BASS_BOOST_VALUE), "4");
    EXPECT_NE(SendMessageA(app.Item(IDC_LOGO), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    for (int id : kSettingControls) {
        EXPECT_TRUE(app.Enabled(id)) << id;
    }
    ASSERT_TRUE(PollPasses(Mark()));
    EXPECT_TRUE(Sets(ulFrom).empty()) << "showing the driver's state wrote to it";
}

TEST_F(EndToEndTest, ClickSendsOneRequestWithTheWholeRecord) {
    ASSERT_TRUE(StartLive());
    ULONG ulFrom = Mark();
    ASSERT_TRUE(app.Click(IDC_NATURAL_BASS));
    ASSERT_TRUE(Eventually([&] { return !Sets(ulFrom).empty(); }));
    ASSERT_TRUE(PollPasses(Mark()));
    auto sets = Sets(ulFrom);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].ulCode, ULONG(IOCTL_SET_EFFECT_SETTINGS));
    EXPECT_EQ(sets[0].ulInputLength, ULONG(EFFECT_SETTINGS_SIZE));
    EXPECT_EQ(sets[0].ulOutputLength, 0u);
    ExpectRecordWithChanges(sets[0].abInput, {{60, 1}});
    // The driver took it, and the next poll shows it.
    EXPECT_TRUE(app.Ticked(IDC_NATURAL_BASS));

    // A key on the slider writes once, when it comes up.
    record.ulNaturalBassEnable = 1;
    ulFrom = Mark();
    app.Key(IDC_BASS_BOOST, VK_RIGHT);
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulFrom, {{68, 5}}));
    EXPECT_EQ(app.Text(IDC_BASS_BOOST_VALUE), "5");
}

TEST_F(EndToEndTest, AKeyHeldAcrossPollsSendsWhereTheUserMovedTheThumb) {
    record.ulBassBoostLevel = 5;
    ASSERT_TRUE(sim.SetRecord(record));
    ASSERT_TRUE(StartLive());
    ASSERT_TRUE(Eventually([&] { return app.Text(IDC_BASS_BOOST_VALUE) == "5"; }));

    // Home goes down: the thumb is at 0 at once; the driver hears of it when
    // the key comes up, two polls later.
    const ULONG ulFrom = Mark();
    app.KeyDown(IDC_BASS_BOOST, VK_HOME);
    ASSERT_TRUE(Eventually([&] { return SliderPosition() == 0; }));
    ASSERT_TRUE(PollPasses(Mark()));
    EXPECT_EQ(SliderPosition(), 0) << "a poll moved the thumb back under the held key";
    EXPECT_EQ(app.Text(IDC_BASS_BOOST_VALUE), "0") << "the text lags the thumb";
    EXPECT_TRUE(Sets(ulFrom).empty());
    app.KeyUp(IDC_BASS_BOOST, VK_HOME);
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulFrom, {{68, 0}}));
    EXPECT_EQ(app.Text(IDC_BASS_BOOST_VALUE), "0");
    EXPECT_EQ(SliderPosition(), 0);
}

// As a new user would: Right held on the slider, a click on Natural Bass
// with the key still down, then the key comes up on the box. The slider's
// end-track never comes, yet the 4 reaches the driver, and the slider follows
// the driver from then on. The click is a real one, through the pointer; the
// key goes to the slider's queue, so that no other suite's window can take
// it.
TEST_F(EndToEndTest, AKeyLeftHeldWhileTheMouseClicksElsewhereStillReachesTheDriver) {
    record.ulBassBoostLevel = 3;
    ASSERT_TRUE(sim.SetRecord(record));
    ASSERT_TRUE(StartLive());
    ASSERT_TRUE(Eventually([&] { return app.Text(IDC_BASS_BOOST_VALUE) == "3"; }));
    HWND hDlg = app.Dialog();
    HWND hSlider = app.Item(IDC_BASS_BOOST);
    HWND hBox = app.Item(IDC_NATURAL_BASS);
    const DWORD dwThread = GetWindowThreadProcessId(hDlg, nullptr);
    auto focus = [&] {
        GUITHREADINFO gti = {};
        gti.cbSize = sizeof(gti);
        return GetGUIThreadInfo(dwThread, &gti) ? gti.hwndFocus : nullptr;
    };
    // Above every other window, away from the centre where the other suites'
    // windows open.
    ASSERT_TRUE(SetWindowPos(hDlg, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE));
    RECT rcBox = {};
    POINT ptBox = {};
    ASSERT_TRUE(Eventually([&] {
        GetWindowRect(hBox, &rcBox);
        ptBox = {rcBox.left + 6, (rcBox.top + rcBox.bottom) / 2};
        return WindowFromPoint(ptBox) == hBox;
    })) << "the box is not the window under the point: box "
        << rcBox.left << "," << rcBox.top << " there " << WindowFromPoint(ptBox) << " box " << hBox
        << " dialog " << hDlg;
    ASSERT_TRUE(SetCursorPos(ptBox.x, ptBox.y));
    // Each press and release carries the box's point: a pointer position that
    // a busy display reports late cannot take the click elsewhere.
    auto button = [&](DWORD dwFlags) {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dx = MulDiv(ptBox.x, 65536, GetSystemMetrics(SM_CXSCREEN));
        input.mi.dy = MulDiv(ptBox.y, 65536, GetSystemMetrics(SM_CYSCREEN));
        input.mi.dwFlags = dwFlags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        return SendInput(1, &input, sizeof(input)) == 1;
    };
    PostMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hSlider), TRUE);
    ASSERT_TRUE(Eventually([&] { return focus() == hSlider; }));

    const ULONG ulFrom = Mark();
    app.KeyDown(IDC_BASS_BOOST, VK_RIGHT);
    ASSERT_TRUE(Eventually([&] { return SliderPosition() == 4; }));
    ASSERT_TRUE(button(MOUSEEVENTF_LEFTDOWN));
    ASSERT_TRUE(button(MOUSEEVENTF_LEFTUP));
    POINT ptCursor = {};
    ASSERT_TRUE(Eventually([&] { return app.Ticked(IDC_NATURAL_BASS); }))
        << "the box at " << ptBox.x << "," << ptBox.y << "; the pointer at "
        << (GetCursorPos(&ptCursor) ? ptCursor.x : -1) << "," << ptCursor.y << " over "
        << WindowFromPoint(ptCursor) << " (box " << hBox << ", slider " << hSlider << ")";
    EXPECT_EQ(focus(), hBox);
    app.KeyUp(IDC_NATURAL_BASS, VK_RIGHT);
    ASSERT_TRUE(Eventually([&] { return Sets(ulFrom).size() >= 2; }))
        << Sets(ulFrom).size() << " sets";
    ASSERT_TRUE(PollPasses(Mark()));
    // The slider's level once, as its end-track would have sent it, then the
    // click, on top of it.
    const auto sets = Sets(ulFrom);
    ASSERT_EQ(sets.size(), 2u);
    ExpectRecordWithChanges(sets[0].abInput, {{68, 4}});
    ExpectRecordWithChanges(sets[1].abInput, {{68, 4}, {60, 1}});

    record.ulNaturalBassEnable = 1;
    ExpectTheSliderToFollow({1u, 5u});
}

// Right goes down on the slider (3 -> 4), then Alt, and Right comes up while
// Alt is down: the slider gets its key-up as WM_SYSKEYUP and ends nothing
// itself. The 4 reaches the driver all the same, once, and the slider follows
// the driver from then on, so that a click elsewhere sends the driver's
// level, not the 4.
TEST_F(EndToEndTest, AKeyReleasedWhileAltIsDownStillReachesTheDriver) {
    record.ulBassBoostLevel = 3;
    ASSERT_TRUE(sim.SetRecord(record));
    ASSERT_TRUE(StartLive());
    ASSERT_TRUE(Eventually([&] { return app.Text(IDC_BASS_BOOST_VALUE) == "3"; }));
    const ULONG ulFrom = Mark();
    app.KeyDown(IDC_BASS_BOOST, VK_RIGHT);
    ASSERT_TRUE(Eventually([&] { return SliderPosition() == 4; }));
    app.KeyUpWithAlt(IDC_BASS_BOOST, VK_RIGHT);
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulFrom, {{68, 4}}, "the 4 never went out"));

    ExpectTheSliderToFollow({1u, 5u});
    const ULONG ulClickFrom = Mark();
    ASSERT_TRUE(app.Click(IDC_NATURAL_BASS));
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulClickFrom, {{68, 5}, {60, 1}}));
}

// Home held on the slider (4 -> 0) as the window closes: the close ends the
// gesture, and its level reaches the driver once before the program ends.
TEST_F(EndToEndTest, ClosingWithASliderKeyHeldSendsItsLevelOnce) {
    ASSERT_TRUE(StartLive());
    ASSERT_TRUE(Eventually([&] { return app.Text(IDC_BASS_BOOST_VALUE) == "4"; }));
    const ULONG ulFrom = Mark();
    app.KeyDown(IDC_BASS_BOOST, VK_HOME);
    ASSERT_TRUE(Eventually([&] { return SliderPosition() == 0; }));
    ASSERT_TRUE(PollPasses(Mark()));
    ASSERT_TRUE(Sets(ulFrom).empty()) << "the held key's level went out before the close";
    DWORD dwExitCode = STILL_ACTIVE;
    ASSERT_TRUE(app.Close(kAppStuckMs, &dwExitCode));
    EXPECT_EQ(dwExitCode, 0u);
    const auto sets = Sets(ulFrom);
    ASSERT_EQ(sets.size(), 1u) << "the held key's level did not go out once at the close";
    ExpectRecordWithChanges(sets[0].abInput, {{68, 0}});
}

// As a user would, with real key presses: the focus on a control when the
// driver's reads begin to fail and the window greys. Space and the slider's
// keys then change nothing, through later failing reads, and once the driver
// answers again the window shows the driver's state.
TEST_F(EndToEndTest, AGreyedWindowTakesNoKeyAndShowsTheDriverWhenItAnswers) {
    const LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001);
    ASSERT_TRUE(StartLive());
    HWND hDlg = app.Dialog();
    const DWORD dwThread = GetWindowThreadProcessId(hDlg, nullptr);
    auto focus = [&] {
        GUITHREADINFO gti = {};
        gti.cbSize = sizeof(gti);
        return GetGUIThreadInfo(dwThread, &gti) ? gti.hwndFocus : nullptr;
    };
    auto press = [&](WORD vk) {
        INPUT inputs[2] = {};
        for (INPUT& input : inputs) {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = vk;
        }
        inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
        return SendInput(2, inputs, sizeof(INPUT)) == 2;
    };
    auto enabledControls = [&] {
        int c = 0;
        for (int id : kSettingControls) {
            c += app.Enabled(id) ? 1 : 0;
        }
        return c;
    };
    ASSERT_TRUE(SetWindowPos(hDlg, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE));
    // Natural Bass off and level 4 in view, then the box on and level 2.
    for (int idFocus : {IDC_NATURAL_BASS, IDC_BASS_BOOST}) {
        SCOPED_TRACE(idFocus == IDC_NATURAL_BASS ? "Natural Bass focused" : "slider focused");
        record.ulNaturalBassEnable = 0;
        record.ulBassBoostLevel = 4;
        ASSERT_TRUE(sim.SetRecord(record));
        ASSERT_TRUE(Eventually([&] {
            return enabledControls() == 6 && !app.Ticked(IDC_NATURAL_BASS) && SliderPosition() == 4;
        }));
        ASSERT_TRUE(Eventually([&] {
            SetForegroundWindow(hDlg);
            return GetForegroundWindow() == hDlg;
        })) << "the window did not come to the front";
        PostMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(app.Item(idFocus)), TRUE);
        ASSERT_TRUE(Eventually([&] { return focus() == app.Item(idFocus); }));

        ASSERT_TRUE(sim.FailGets(kStatusUnsuccessful));
        ASSERT_TRUE(Eventually([&] { return enabledControls() == 0; }));
        EXPECT_NE(focus(), app.Item(idFocus)) << "the greyed control kept the focus";
        const ULONG ulFrom = Mark();
        for (WORD vk : {WORD(VK_SPACE), WORD(VK_END), WORD(VK_HOME), WORD(VK_NEXT)}) {
            ASSERT_TRUE(press(vk)) << vk;
        }
        // Tab goes on to OK: the keys before it have reached the window.
        ASSERT_TRUE(press(VK_TAB));
        ASSERT_TRUE(Eventually([&] { return focus() == app.Item(IDOK); }))
            << "the keys did not reach the window; the focus is on " << focus();
        EXPECT_TRUE(StaysAcrossRefreshes(
            [&] {
                return enabledControls() == 0 && !app.Ticked(IDC_NATURAL_BASS) &&
                       SliderPosition() == 4 && app.Text(IDC_BASS_BOOST_VALUE) == "4";
            },
            Mark()))
            << "box " << app.Ticked(IDC_NATURAL_BASS) << ", slider " << SliderPosition() << " \""
            << app.Text(IDC_BASS_BOOST_VALUE) << "\"";
        EXPECT_TRUE(Sets(ulFrom).empty());

        record.ulNaturalBassEnable = 1;
        record.ulBassBoostLevel = 2;
        ASSERT_TRUE(sim.SetRecord(record));
        ASSERT_TRUE(sim.FailGets(0));
        EXPECT_TRUE(Eventually([&] {
            return enabledControls() == 6 && app.Ticked(IDC_NATURAL_BASS) &&
                   SliderPosition() == 2 && app.Text(IDC_BASS_BOOST_VALUE) == "2";
        })) << "box "
            << app.Ticked(IDC_NATURAL_BASS) << ", slider " << SliderPosition();
        EXPECT_TRUE(app.IsRunning());
    }
}

// Any process on the desktop can send the window a message. None of them
// changes what it shows, or what a click then writes.
TEST_F(EndToEndTest, MessagesFromAnotherProcessChangeNothing) {
    ASSERT_TRUE(StartLive());
    HWND hDlg = app.Dialog();
    const auto slider = reinterpret_cast<LPARAM>(app.Item(IDC_BASS_BOOST));
    auto shown = [&] {
        return app.Text(IDC_SPATIAL) == "Vadev Erudu Rodorozo" && app.Ticked(IDC_SPATIAL) &&
               !app.Ticked(IDC_NATURAL_BASS) && app.Text(IDC_BASS_BOOST_VALUE) == "4" &&
               SendMessageA(app.Item(IDC_BASS_BOOST), TBM_GETPOS, 0, 0) == 4;
    };
    const ULONG ulFrom = Mark();
    // The private range, with each setting's number and either value; and
    // slider moves of no slider, or of no gesture.
    for (UINT uMsg = WM_APP; uMsg < WM_APP + 4; ++uMsg) {
        for (WPARAM wParam = 0; wParam < 4; ++wParam) {
            for (LPARAM lParam : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << "WM_APP+" << uMsg - WM_APP << ", " << wParam << ", " << lParam);
                ASSERT_TRUE(SendWithin(hDlg, uMsg, wParam, lParam, nullptr));
                EXPECT_TRUE(shown());
            }
        }
    }
    for (WORD wCode : {TB_LINEUP, TB_PAGEDOWN, TB_TOP}) {
        for (LPARAM lFrom : {LPARAM(0), slider}) {
            ASSERT_TRUE(SendWithin(hDlg, WM_HSCROLL, wCode, lFrom, nullptr));
        }
    }
    EXPECT_TRUE(StaysAcrossRefreshes(shown, Mark()));
    EXPECT_TRUE(Sets(ulFrom).empty()) << "a message from another process wrote to the driver";

    // The slider still follows the driver.
    record.ulBassBoostLevel = 2;
    ASSERT_TRUE(sim.SetRecord(record));
    EXPECT_TRUE(Eventually([&] { return app.Text(IDC_BASS_BOOST_VALUE) == "2"; }));
    // The user unticks the box: the speaker effect goes off, and nothing else.
    const ULONG ulClickFrom = Mark();
    ASSERT_TRUE(app.Click(IDC_SPATIAL));
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulClickFrom, {{44, 0}}));
}

TEST_F(EndToEndTest, HeadphonesSwitchTheSpatialBox) {
    record.ulHeadphoneEnable = 1;
    record.ulHeadphoneCompanion1 = 1;
    record.ulHeadphoneCompanion2 = 1;
    record.ulSseEnable = 0;
    ASSERT_TRUE(sim.SetRecord(record));
    ASSERT_TRUE(StartLive());
    EXPECT_FALSE(app.Ticked(IDC_SPATIAL));

    ASSERT_TRUE(sim.SetJack(1));
    record.ulHeadphoneJack = 1;
    // The next poll shows it; how soon is the benchmarks' business.
    ASSERT_TRUE(Eventually([&] { return app.Text(IDC_SPATIAL) == "Virelo Headphone"; }));
    EXPECT_TRUE(Eventually([&] { return app.Ticked(IDC_SPATIAL); }));

    const ULONG ulFrom = Mark();
    ASSERT_TRUE(app.Click(IDC_SPATIAL));
    ASSERT_NO_FATAL_FAILURE(ExpectOneSetSince(ulFrom, {{4, 0}, {20, 0}, {52, 0}}));

    ASSERT_TRUE(sim.SetJack(0));
    EXPECT_TRUE(Eventually([&] { return app.Text(IDC_SPATIAL) == "Vadev Erudu Rodorozo"; }));
    EXPECT_TRUE(Eventually([&] { return !app.Ticked(IDC_SPATIAL); }));
}

TEST_F(EndToEndTest, UnreachableDriverGreysTheControls) {
    auto enabledControls = [&] {
        int c = 0;
        for (int id : kSettingControls) {
            c += app.Enabled(id) ? 1 : 0;
        }
        return c;
    };
    ASSERT_TRUE(sim.Vanish());
    ASSERT_TRUE(app.Start(g_exePath));
    EXPECT_TRUE(Eventually([&] { return enabledControls() == 0; }));
    EXPECT_TRUE(app.Enabled(IDOK));
    EXPECT_EQ(app.Text(IDC_SPATIAL), kTemplateLabel);
    // It stays so while the polls go on. With the capability device back
    // first, each refresh shows in the log and still finds no control device.
    const ULONG ulFrom = Mark();
    ASSERT_TRUE(sim.SetInterfacesPresent(SIM_INTERFACE_PLATFORM));
    EXPECT_TRUE(StaysAcrossRefreshes([&] { return enabledControls() == 0; }, ulFrom));
    EXPECT_TRUE(app.IsRunning());

    // The driver comes back: the next poll shows it and takes changes again.
    ASSERT_TRUE(sim.Appear());
    ASSERT_TRUE(sim.SetRecord(record));
    EXPECT_TRUE(Eventually([&] { return app.Text(IDC_SPATIAL) == "Vadev Erudu Rodorozo"; }));
    EXPECT_TRUE(Eventually([&] { return enabledControls() == 6; }));
}

TEST_F(EndToEndTest, Version2DriverGetsTheDefaultEndpoint) {
    const std::wstring id = DefaultEndpointId();
    if (id.empty()) {
        GTEST_SKIP() << "no default render endpoint in this prefix";
    }
    ASSERT_TRUE(sim.SetVersion(DRIVER_VERSION_2));
    const ULONG ulFrom = Mark();
    ASSERT_TRUE(StartLive());
    const auto gets = Requests(IOCTL_GET_ENDPOINT_SETTINGS, ulFrom);
    ASSERT_FALSE(gets.empty());
    BYTE abExpected[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(id.c_str(), abExpected);
    EXPECT_EQ(gets[0].ulInputLength, ULONG(ENDPOINT_ID_INPUT_SIZE));
    EXPECT_EQ(gets[0].ulOutputLength, ULONG(ENDPOINT_EFFECT_SETTINGS_SIZE));
    EXPECT_EQ(memcmp(gets[0].abInput, abExpected, sizeof(abExpected)), 0);

    const ULONG ulSetsFrom = Mark();
    ASSERT_TRUE(app.Click(IDC_SPATIAL));
    ASSERT_TRUE(Eventually([&] { return !Sets(ulSetsFrom).empty(); }));
    const auto sets = Sets(ulSetsFrom);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].ulCode, ULONG(IOCTL_SET_ENDPOINT_SETTINGS));
    EXPECT_EQ(sets[0].ulInputLength, ULONG(ENDPOINT_EFFECT_SETTINGS_SIZE));
    ULONG64 ullAddress;
    memcpy(&ullAddress, sets[0].abInput, sizeof(ullAddress));
    EXPECT_NE(ullAddress, SIM_GET_ADDRESS_FILL) << "the block carries an address of the program's";
    EXPECT_NE(ullAddress, 0u);
    ExpectRecordWithChanges(sets[0].abInput + 8, {{44, 0}});
    BYTE abTrailer[ENDPOINT_TRAILER_SIZE];
    CSimClient::DefaultTrailer(abTrailer);
    EXPECT_EQ(memcmp(sets[0].abInput + 100, abTrailer, sizeof(abTrailer)), 0);
}

TEST_F(EndToEndTest, SecondStartEndsAtOnce) {
    ASSERT_TRUE(StartLive());
    CAppProcess second;
    EXPECT_FALSE(second.Start(g_exePath)); // no window of its own
    EXPECT_EQ(second.WaitForExit(kAppStuckMs), 0u);
    EXPECT_EQ(CAppProcess::CountSettingsWindows(), 1);
    EXPECT_TRUE(app.IsRunning());
}

TEST_F(EndToEndTest, WindowOfTheClassIsBroughtForwardInstead) {
    // No instance mutex, but a window of the program's class: this one.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CVireloDialog Application";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND hWnd = CreateWindowExA(0, wc.lpszClassName, "stand-in window", WS_OVERLAPPEDWINDOW, 10, 10,
                                200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hWnd, nullptr);
    ShowWindow(hWnd, SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(hWnd));

    CAppProcess second;
    ASSERT_TRUE(second.Launch(g_exePath));
    // The program restores this window through this thread's messages.
    EXPECT_TRUE(Eventually([&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        return !second.IsRunning();
    })) << "the second start did not end";
    EXPECT_EQ(second.WaitForExit(0), 0u);
    EXPECT_FALSE(IsIconic(hWnd));
    EXPECT_EQ(CAppProcess::CountSettingsWindows(), 0);
    DestroyWindow(hWnd);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

TEST_F(EndToEndTest, WaysOutEndWithExitCodeZero) {
    const struct {
        const char* pszWay;
        void (*pfnClose)(const CAppProcess&);
    } ways[] = {
        {"OK", [](const CAppProcess& a) { PostMessageA(a.Item(IDOK), BM_CLICK, 0, 0); }},
        {"Enter", [](const CAppProcess& a) { a.Key(IDC_NATURAL_BASS, VK_RETURN); }},
        {"close button",
         [](const CAppProcess& a) { PostMessageA(a.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.pszWay);
        CAppProcess instance;
        ASSERT_TRUE(instance.Start(g_exePath));
        ASSERT_TRUE(Eventually([&] { return instance.Text(IDC_SPATIAL) != kTemplateLabel; }));
        const ULONG ulFrom = Mark();
        way.pfnClose(instance);
        EXPECT_EQ(instance.WaitForExit(kAppStuckMs), 0u);
        EXPECT_TRUE(Sets(ulFrom).empty()) << "closing wrote to the driver";
    }
}

TEST_F(EndToEndTest, EscapeLeavesTheWindowOpen) {
    ASSERT_TRUE(StartLive());
    const ULONG ulFrom = Mark();
    app.Key(IDC_NATURAL_BASS, VK_ESCAPE);
    // A click queued behind the key: once its record arrives, the key has
    // been handled, and a poll later anything it set off has happened.
    PostMessageA(app.Item(IDC_NATURAL_BASS), BM_CLICK, 0, 0);
    ASSERT_TRUE(Eventually([&] { return !Sets(ulFrom).empty(); }))
        << "the click after Escape sent nothing; the window: "
        << (app.IsRunning() ? "open" : "gone");
    ASSERT_TRUE(PollPasses(Mark()));
    EXPECT_TRUE(app.IsRunning());
    EXPECT_TRUE(IsWindowVisible(app.Dialog()));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH_TO_Tandrel64.exe\n", argv[0]);
        return 2;
    }
    g_exePath = argv[1];
    return RUN_ALL_TESTS();
}
