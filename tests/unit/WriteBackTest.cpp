#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <process.h>
#include <string.h>
#include <memory>
#include <string>
#include <commctrl.h>
#include "ControlHandlers.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "SettingsView.h"
#include "TestDialog.h"

namespace {

enum class Action { Spatial, NaturalBass, BassBoost };

struct WordChange {
    size_t offset;
    ULONG value;
};

ULONG WordAt(const void* pRecord, size_t offset) {
    ULONG ul;
    memcpy(&ul, static_cast<const BYTE*>(pRecord) + offset, sizeof(ul));
    return ul;
}

} // namespace

class WriteBackTest : public ScriptedControllerTest {
protected:
    HWND hDlg = nullptr;
    std::wstring askedId; // the endpoint the last endpoint get named

    void SetUp() override {
        // The program's own procedure: a refresh shows the settings through it.
        g_pEndpointInfo = &info;
        hDlg = CreateSettingsDialog(SettingsDlgProc);
        ASSERT_NE(hDlg, nullptr);
        // Speaker spatial effect on, headphone words off, Natural Bass off.
        driver.record.ulSseEnable = 1;
        driver.record.ulHeadphoneEnable = 0;
        driver.record.ulHeadphoneCompanion1 = 0;
        driver.record.ulHeadphoneCompanion2 = 0;
        driver.record.ulNaturalBassEnable = 1;
    }
    void TearDown() override {
        g_pEndpointInfo = nullptr;
        DestroyWindow(hDlg);
        PumpMessages();
        g_bStopJackSense = 0;
    }

    void NoteAskedId() {
        for (const auto& request : driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS)) {
            askedId = EndpointIdOfInput(request.input);
        }
    }
    void Read(ULONG ulVersion) {
        driver.ulVersion = ulVersion;
        ASSERT_TRUE(info.m_Link.Open());
        ASSERT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
        NoteAskedId();
        os.ioctls.clear();
    }
    // A refresh of the window, as the polling thread runs it.
    int Refresh() {
        const int iShown = UpdateSettingsView(&info, hDlg);
        NoteAskedId();
        os.ioctls.clear();
        return iShown;
    }

    std::string LevelShown() {
        char szText[16];
        GetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szText, sizeof(szText));
        return szText;
    }
    LRESULT SliderPos() { return SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0); }
    HWND Slider() const { return GetDlgItem(hDlg, IDC_BASS_BOOST); }
    // A key message as the message loop hands it over: to the dialog manager
    // first.
    void SendKey(UINT uMsg, UINT vk) {
        MSG msg = {GetFocus(), uMsg, vk, 0, 0, {0, 0}};
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A point of the slider's channel where a press pages toward the end.
    LPARAM ChannelEnd() const {
        RECT rcChannel = {};
        SendMessageA(Slider(), TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
        return MAKELPARAM(rcChannel.right - 2, (rcChannel.top + rcChannel.bottom) / 2);
    }
    // The level of each set sent, in order.
    std::vector<ULONG> LevelsSent() const {
        std::vector<ULONG> levels;
        for (const auto& request : os.ioctls) {
            const size_t offset = request.dwCode == IOCTL_SET_ENDPOINT_SETTINGS ? 8 : 0;
            if (request.dwCode == IOCTL_SET_ENDPOINT_SETTINGS ||
                request.dwCode == IOCTL_SET_EFFECT_SETTINGS) {
                levels.push_back(WordAt(request.input.data() + offset, 68));
            }
        }
        return levels;
    }

    void Act(Action action, int iValue) {
        switch (action) {
        case Action::Spatial:
            CheckDlgButton(hDlg, IDC_SPATIAL, iValue ? BST_CHECKED : BST_UNCHECKED);
            OnSpatialClicked(&info, hDlg);
            break;
        case Action::NaturalBass:
            CheckDlgButton(hDlg, IDC_NATURAL_BASS, iValue ? BST_CHECKED : BST_UNCHECKED);
            OnNaturalBassClicked(&info, hDlg);
            break;
        case Action::BassBoost:
            OnBassBoostScroll(&info, iValue);
            break;
        }
    }

    // The one set request's record must be the record read with exactly
    // these words changed.
    void ExpectOneSet(ULONG ulVersion, std::vector<WordChange> changes) {
        ASSERT_EQ(os.ioctls.size(), 1u);
        const auto& request = os.ioctls[0];
        EXPECT_EQ(request.cbOutput, 0u);
        const BYTE* pbRecord = request.input.data();
        if (ulVersion == DRIVER_VERSION_2) {
            ASSERT_EQ(request.dwCode, DWORD(IOCTL_SET_ENDPOINT_SETTINGS));
            ASSERT_EQ(request.input.size(), size_t(ENDPOINT_EFFECT_SETTINGS_SIZE));
            // The endpoint whose settings the read returned, as its get named it.
            ULONG64 ullAddress;
            memcpy(&ullAddress, pbRecord, sizeof(ullAddress));
            EXPECT_EQ(std::wstring(reinterpret_cast<LPCWSTR>(ullAddress)), askedId);
            EXPECT_EQ(memcmp(pbRecord + 100, driver.abTrailer, ENDPOINT_TRAILER_SIZE), 0);
            pbRecord += 8;
        } else {
            ASSERT_EQ(request.dwCode, DWORD(IOCTL_SET_EFFECT_SETTINGS));
            ASSERT_EQ(request.input.size(), size_t(EFFECT_SETTINGS_SIZE));
        }
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            SCOPED_TRACE(testing::Message() << "word at +" << offset);
            ULONG ulExpected = WordAt(&driver.record, offset);
            for (const auto& change : changes) {
                if (change.offset == offset) {
                    ulExpected = change.value;
                }
            }
            EXPECT_EQ(WordAt(pbRecord, offset), ulExpected);
        }
        EXPECT_EQ(memcmp(pbRecord, &info.m_Link.m_Settings, EFFECT_SETTINGS_SIZE), 0);
    }
};

TEST_F(WriteBackTest, EachActionSendsTheWholeRecordWithItsWordsChanged) {
    const struct {
        const char* pszCase;
        ULONG ulVersion;
        BOOL bHeadphoneMode;
        Action action;
        int iValue;
        std::vector<WordChange> changes;
        BOOL bSse, bHeadphone, bNaturalBass;
    } cases[] = {
        {"headphone, ticked", 1, TRUE, Action::Spatial, 1, {{52, 1}, {4, 1}, {20, 1}}, 1, 1, 1},
        {"headphone, cleared", 1, TRUE, Action::Spatial, 0, {{52, 0}, {4, 0}, {20, 0}}, 1, 0, 1},
        {"speaker, cleared", 1, FALSE, Action::Spatial, 0, {{44, 0}}, 0, 0, 1},
        {"speaker, ticked", 0, FALSE, Action::Spatial, 1, {{44, 1}}, 1, 0, 1},
        {"natural bass cleared", 3, FALSE, Action::NaturalBass, 0, {{60, 0}}, 1, 0, 0},
        {"natural bass ticked, headphone", 1, TRUE, Action::NaturalBass, 1, {{60, 1}}, 1, 0, 1},
        {"level 0", 1, FALSE, Action::BassBoost, 0, {{68, 0}}, 1, 0, 1},
        {"level 6", 0xFFFFFFFF, FALSE, Action::BassBoost, 6, {{68, 6}}, 1, 0, 1},
        {"v2 headphone ticked", 2, TRUE, Action::Spatial, 1, {{52, 1}, {4, 1}, {20, 1}}, 1, 1, 1},
        {"v2 speaker cleared", 2, FALSE, Action::Spatial, 0, {{44, 0}}, 0, 0, 1},
        {"v2 natural bass cleared", 2, FALSE, Action::NaturalBass, 0, {{60, 0}}, 1, 0, 0},
        {"v2 level 6", 2, FALSE, Action::BassBoost, 6, {{68, 6}}, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // The mode comes from the jack word, and the box shows it, as after
        // a refresh.
        driver.record.ulHeadphoneJack = c.bHeadphoneMode;
        driver.ulVersion = c.ulVersion;
        ASSERT_EQ(Refresh(), 1);
        Act(c.action, c.iValue);
        ExpectOneSet(c.ulVersion, c.changes);
        EXPECT_EQ(info.m_bSseOn, c.bSse);
        EXPECT_EQ(info.m_bHeadphoneOn, c.bHeadphone);
        EXPECT_EQ(info.m_bNaturalBassOn, c.bNaturalBass);
    }
}

TEST_F(WriteBackTest, Version2SendsTheEmptyIdAddressWhenNoIdWasObtained) {
    audio.bNoDefault = true;
    Read(2);
    ASSERT_STREQ(info.m_pwszDeviceId, L"");
    Act(Action::BassBoost, 2);
    ExpectOneSet(2, {{68, 2}});
}

// Version 2: a read that obtains no new ID asks with the last one, and the
// set after it names that same endpoint, exactly as the get's input carried
// it (so an ID of 75 units or more as cut there).
TEST_F(WriteBackTest, Version2SetNamesTheEndpointTheReadAskedFor) {
    const std::wstring kId = audio.id;
    const std::wstring kLongId = L"{0.0.0.00000000}." + std::wstring(63, L'7');
    ASSERT_EQ(kLongId.size(), 80u);
    const struct {
        const char* pszCase;
        std::wstring id;
        bool bNoDefault;
        HRESULT hrGetId;
    } cases[] = {
        {"a new ID obtained", kId, false, S_OK},
        {"the default endpoint gone", kId, true, S_OK},
        {"its ID unreadable", kId, false, E_OUTOFMEMORY},
        {"an ID of 80 units", kLongId, false, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        audio.id = c.id;
        audio.bNoDefault = false;
        audio.hrGetId = S_OK;
        Read(2);
        audio.bNoDefault = c.bNoDefault;
        audio.hrGetId = c.hrGetId;
        Read(2);
        EXPECT_EQ(askedId, c.id.substr(0, ENDPOINT_ID_MAX_UNITS));
        Act(Action::NaturalBass, 0);
        ExpectOneSet(2, {{60, 0}});
    }
}

// What the driver did not take stays out of what the program holds as the
// driver's: the toggles and the record keep the driver's state.
TEST_F(WriteBackTest, NoDeviceSendsNothingAndKeepsTheDriversState) {
    Read(1);
    os.pathErrors.clear();
    os.platformMembers.clear();
    ASSERT_FALSE(info.m_Link.Open());
    info.m_bRecordValid = TRUE; // as if the read had come before the device went
    info.m_bHeadphoneMode = FALSE;
    Act(Action::Spatial, 0);
    EXPECT_TRUE(os.ioctls.empty());
    EXPECT_EQ(info.m_Link.m_bError, FALSE);
    EXPECT_EQ(info.m_bSseOn, TRUE);
    EXPECT_EQ(info.m_Link.m_Settings.ulSseEnable, driver.record.ulSseEnable);
    EXPECT_EQ(info.OnApply(), TRUE);
}

TEST_F(WriteBackTest, FailingSetIsRecordedAndTheNextActionSendsAgain) {
    Read(2);
    CheckDlgButton(hDlg, IDC_NATURAL_BASS, BST_UNCHECKED);
    driver.dwSetError = ERROR_DEVICE_NOT_CONNECTED;
    Act(Action::NaturalBass, 0);
    EXPECT_EQ(info.m_Link.m_bError, TRUE);
    EXPECT_EQ(info.m_Link.m_dwLastError, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // The box keeps the user's state until the next read; the controller
    // the driver's.
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_UNCHECKED));
    EXPECT_EQ(info.m_bNaturalBassOn, TRUE);
    driver.dwSetError = 0;
    os.ioctls.clear();
    Act(Action::BassBoost, 5);
    // Sent again, and with none of the refused set's words.
    ExpectOneSet(2, {{68, 5}});
}

TEST_F(WriteBackTest, NothingIsSentWithoutAGoodRead) {
    // Before any read, and after one that failed (the endpoint read has
    // cleared the record by then), the record is not the driver's.
    ASSERT_TRUE(info.m_Link.Open());
    Act(Action::BassBoost, 4);
    EXPECT_EQ(driver.CountSets(), 0u);
    Read(2);
    driver.dwGetError = ERROR_GEN_FAILURE;
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), E_FAIL);
    Act(Action::NaturalBass, 1);
    EXPECT_EQ(driver.CountSets(), 0u);
}

// A driver whose replies come short: the window shows what came, but a record
// goes back only when full replies have filled it since the driver state last
// changed (the endpoint asked for, the protocol version, or the device).
class ShortReadTest : public WriteBackTest {
protected:
    static constexpr DWORD kShort = 40;
    void SetUp() override {
        WriteBackTest::SetUp();
        info.m_hDlg = hDlg;
    }
    // Bytes of the record that a reply of kShort bytes reaches.
    static size_t RecordBytesReached(ULONG ulVersion) {
        return ulVersion == DRIVER_VERSION_2 ? kShort - 8 : kShort;
    }
    void ClickNaturalBass() {
        Act(Action::NaturalBass, IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED ? 0 : 1);
    }
};

TEST_F(ShortReadTest, AShortFirstReplyIsShownButNotSent) {
    driver.cbGetReturned = kShort;
    driver.record.ulHeadphoneEnable = 1; // within the short reply
    for (ULONG ulVersion : {ULONG(1), ULONG(DRIVER_VERSION_2)}) {
        SCOPED_TRACE(ulVersion);
        driver.ulVersion = ulVersion;
        ASSERT_EQ(Refresh(), 1);
        EXPECT_EQ(info.m_bHeadphoneOn, TRUE) << "the short reply is not what the window shows";
        Act(Action::BassBoost, 2);
        EXPECT_EQ(driver.CountSets(), 0u)
            << "a record the driver never wholly gave went back to it";
    }
}

TEST_F(ShortReadTest, AfterAChangeOnlyFullRepliesOfTheNewStateAreSent) {
    enum class Change { None, Endpoint, Version, Device };
    const struct {
        const char* pszCase;
        ULONG ulVersion;
        ULONG ulVersionAfter;
        Change change;
    } cases[] = {
        {"v1, the same driver", 1, 1, Change::None},
        {"v2, the same endpoint", 2, 2, Change::None},
        {"v2, the default endpoint moves to another", 2, 2, Change::Endpoint},
        {"v1, then version 2", 1, 2, Change::Version},
        {"v2, then version 1", 2, 1, Change::Version},
        {"v1, the driver vanishes and comes back", 1, 1, Change::Device},
        {"v2, the driver vanishes and comes back", 2, 2, Change::Device},
    };
    const std::wstring kIdA = audio.id;
    const std::wstring kIdB = L"{0.0.0.00000000}.{9d1e2f30-4a5b-4c6d-8e7f-a0b1c2d3e4f5}";
    const EFFECT_SETTINGS recordA = driver.record;
    BYTE abTrailerA[ENDPOINT_TRAILER_SIZE];
    memcpy(abTrailerA, driver.abTrailer, sizeof(abTrailerA));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // A, read in full: level 5, Natural Bass on.
        audio.id = kIdA;
        driver.ulVersion = c.ulVersion;
        driver.cbGetReturned = ~0u;
        driver.record = recordA;
        driver.record.ulBassBoostLevel = 5;
        driver.record.ulNaturalBassEnable = 1;
        memcpy(driver.abTrailer, abTrailerA, sizeof(abTrailerA));
        ASSERT_EQ(Refresh(), 1);
        ASSERT_EQ(LevelShown(), "5");

        const bool bChanged = c.change != Change::None;
        switch (c.change) {
        case Change::Endpoint:
            audio.id = kIdB;
            break;
        case Change::Version:
            driver.ulVersion = c.ulVersionAfter;
            break;
        case Change::Device:
            os.pathErrors[VIRELO_CONTROL_PATH_1] = ERROR_FILE_NOT_FOUND;
            ASSERT_EQ(Refresh(), 0);
            os.pathErrors[VIRELO_CONTROL_PATH_1] = 0;
            break;
        default:
            break;
        }
        // Short replies from then on. The same state has moved on only within
        // them; after a change every word, the trailer too, is another: level
        // 1, Natural Bass off.
        const size_t cbReached = RecordBytesReached(c.ulVersionAfter);
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            if (bChanged || offset < cbReached) {
                reinterpret_cast<ULONG*>(&driver.record)[offset / 4] += 0x100;
            }
        }
        if (bChanged) {
            driver.record.ulBassBoostLevel = 1;
            driver.record.ulNaturalBassEnable = 0;
            for (BYTE& b : driver.abTrailer) {
                b ^= 0xFF;
            }
        }
        driver.cbGetReturned = kShort;
        ASSERT_EQ(Refresh(), 1);
        const ULONG ulTicked = IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED ? 0 : 1;
        ClickNaturalBass();
        if (bChanged) {
            EXPECT_NE(LevelShown(), "5") << "the old state's level shown as the new one's";
            EXPECT_EQ(driver.CountSets(), 0u) << "bytes from before the change went back";
        } else {
            // Every byte came from this state: the driver's record, as it is.
            ExpectOneSet(c.ulVersionAfter, {{60, ulTicked}});
        }

        // A full reply of the new state: its own bytes, and nothing else, go back.
        driver.cbGetReturned = ~0u;
        ASSERT_EQ(Refresh(), 1);
        const ULONG ulTickedFull =
            IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED ? 0 : 1;
        ClickNaturalBass();
        ExpectOneSet(c.ulVersionAfter, {{60, ulTickedFull}});
        if (c.change == Change::Endpoint) {
            EXPECT_EQ(askedId, kIdB);
        }
    }
}

// A set the driver refused leaves nothing of itself in either record: past
// the end of a later short reply (the level at +68 lies beyond 64 bytes),
// the window shows the driver's level and a click sends it, not the refused
// one.
TEST_F(ShortReadTest, ARefusedSetIsNeitherShownNorSentAfterAShortReply) {
    for (ULONG ulVersion : {ULONG(1), ULONG(DRIVER_VERSION_2)}) {
        SCOPED_TRACE(ulVersion);
        driver.ulVersion = ulVersion;
        driver.cbGetReturned = ~0u;
        driver.record.ulBassBoostLevel = 3;
        ASSERT_EQ(Refresh(), 1);
        SetFocus(Slider());
        driver.dwSetError = ERROR_GEN_FAILURE;
        SendKey(WM_KEYDOWN, VK_RIGHT);
        SendKey(WM_KEYUP, VK_RIGHT);
        ASSERT_EQ(LevelsSent(), std::vector<ULONG>{4u}) << "no step to 4 was asked for";
        driver.dwSetError = 0;

        driver.cbGetReturned = 64;
        ASSERT_EQ(Refresh(), 1);
        EXPECT_EQ(LevelShown(), "3");
        EXPECT_EQ(SliderPos(), 3);
        const ULONG ulTicked = IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED ? 0 : 1;
        ClickNaturalBass();
        ExpectOneSet(ulVersion, {{60, ulTicked}});
    }
}

// A user action held back by a refresh on the polling thread, played on one
// thread: the gate is taken as that thread takes it, the actions are made,
// the refresh runs, and the gate is left.
class DeferredActionTest : public WriteBackTest {
public:
    void SetUp() override {
        WriteBackTest::SetUp();
        driver.ulVersion = 1;
        info.m_hDlg = hDlg;
        // The window as start-up leaves it: the driver's state shown.
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        os.ioctls.clear();
    }

    void Click(int idBox) {
        // What an automatic checkbox does before it reports the click.
        CheckDlgButton(hDlg, idBox, IsDlgButtonChecked(hDlg, idBox) ? BST_UNCHECKED : BST_CHECKED);
        if (idBox == IDC_SPATIAL) {
            OnSpatialClicked(&info, hDlg);
        } else {
            OnNaturalBassClicked(&info, hDlg);
        }
    }
    void Slide(int iLevel) {
        // The thumb moves and the dialog shows its position, then the handler.
        SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETPOS, TRUE, iLevel);
        SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, std::to_string(iLevel).c_str());
        OnBassBoostScroll(&info, iLevel);
    }

    void EnterRefresh() {
        ASSERT_TRUE(info.m_Gate.TryEnterRefresh());
        info.m_bSseOn = info.m_bHeadphoneOn = info.m_bNaturalBassOn = info.m_bHeadphoneMode = 0;
    }
    // Leaves the gate and answers the message it posts, as the dialog does.
    void LeaveRefreshAndDeliver() {
        info.m_Gate.LeaveRefresh(hDlg);
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, hDlg, WM_APP_RUN_PENDING, WM_APP_RUN_PENDING, PM_REMOVE))
            << "nothing told the window that actions wait";
        info.m_Gate.RunPending(&info, hDlg, false);
    }

    // The sets, in order: each is the driver's record with the words of
    // every action up to it.
    void ExpectSets(const std::vector<std::vector<WordChange>>& steps) {
        const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
        ASSERT_EQ(sets.size(), steps.size());
        EFFECT_SETTINGS expected = driver.record;
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "set " << i);
            for (const auto& change : steps[i]) {
                memcpy(reinterpret_cast<BYTE*>(&expected) + change.offset, &change.value,
                       sizeof(ULONG));
            }
            ASSERT_EQ(sets[i].input.size(), sizeof(expected));
            EXPECT_EQ(memcmp(sets[i].input.data(), &expected, sizeof(expected)), 0);
        }
    }
};

TEST_F(DeferredActionTest, EachActionDuringARefreshIsSentInOrderRightAfterIt) {
    EnterRefresh();
    Click(IDC_SPATIAL); // speaker effect on -> off
    Slide(1);
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    // The refresh left the user's choices in view, so the next click
    // toggles what the user chose, not the driver's older state.
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_UNCHECKED));
    EXPECT_EQ(SliderPos(), 1);
    Click(IDC_SPATIAL);
    Slide(2);
    Click(IDC_NATURAL_BASS); // on -> off
    EXPECT_EQ(driver.CountSets(), 0u);
    LeaveRefreshAndDeliver();

    ExpectSets({{{44, 0}}, {{68, 1}}, {{44, 1}}, {{68, 2}}, {{60, 0}}});
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_UNCHECKED));
    EXPECT_EQ(SliderPos(), 2);
    EXPECT_EQ(LevelShown(), "2");
    EXPECT_FALSE(info.m_Gate.HasPending());
    info.m_Gate.RunPending(&info, hDlg, false);
    EXPECT_EQ(driver.CountSets(), 5u);
}

TEST_F(DeferredActionTest, SpatialClickDrivesTheModeTheUserSaw) {
    for (bool bPlugIn : {true, false}) {
        SCOPED_TRACE(bPlugIn ? "headphones plugged in during the refresh" : "pulled out");
        os.ioctls.clear();
        // Each mode's effect on, so that the box's new mode shows on while
        // the click turned the old mode's effect off.
        driver.record.ulSseEnable = 1;
        driver.record.ulHeadphoneEnable = 1;
        driver.record.ulHeadphoneCompanion1 = 1;
        driver.record.ulHeadphoneCompanion2 = 1;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        ASSERT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_CHECKED));
        const EFFECT_SETTINGS before = driver.record;
        driver.record.ulHeadphoneJack = bPlugIn;
        EnterRefresh();
        Click(IDC_SPATIAL);
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        LeaveRefreshAndDeliver();

        const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
        ASSERT_EQ(sets.size(), 1u);
        EFFECT_SETTINGS sent;
        memcpy(&sent, sets[0].input.data(), sizeof(sent));
        // The mode of the click's time: speaker before the plug-in,
        // headphone before the pull-out.
        const ULONG ulSse = bPlugIn ? 0 : before.ulSseEnable;
        const ULONG ulHeadphone = bPlugIn ? before.ulHeadphoneEnable : 0;
        EXPECT_EQ(sent.ulSseEnable, ulSse);
        EXPECT_EQ(sent.ulHeadphoneEnable, ulHeadphone);
        EXPECT_EQ(sent.ulHeadphoneCompanion1, ulHeadphone);
        EXPECT_EQ(sent.ulHeadphoneCompanion2, ulHeadphone);
        EXPECT_EQ(info.m_bSseOn, BOOL(ulSse));
        EXPECT_EQ(info.m_bHeadphoneOn, BOOL(ulHeadphone));
        // The box now means the new mode and shows that mode's toggle: on.
        EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_CHECKED));
        char szLabel[32];
        GetDlgItemTextA(hDlg, IDC_SPATIAL, szLabel, sizeof(szLabel));
        EXPECT_STREQ(szLabel, bPlugIn ? kHeadphoneLabel : kSpeakerLabel);
        memcpy(&driver.record, &sent, sizeof(sent));
    }
}

// Actions made while the window showed one driver state and held back by a
// refresh that found another (a new default endpoint, another protocol
// version): the link now holds the new state's record only, so none of them
// is sent, and the controls show the new state.
TEST_F(DeferredActionTest, ActionsHeldBackByARefreshThatFoundAnotherDriverStateAreNotSent) {
    const struct {
        const char* pszCase;
        ULONG ulVersion;
        ULONG ulVersionAfter;
        bool bNewEndpoint;
    } cases[] = {
        {"v2, the same endpoint", 2, 2, false},
        {"v2, a new default endpoint", 2, 2, true},
        {"version 1 becomes 2", 1, 2, false},
        {"version 2 becomes 1", 2, 1, false},
    };
    const std::wstring kIdA = audio.id;
    const EFFECT_SETTINGS recordA = driver.record;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // The window shows A: Natural Bass on, level 5.
        audio.id = kIdA;
        driver.ulVersion = c.ulVersion;
        driver.record = recordA;
        driver.record.ulNaturalBassEnable = 1;
        driver.record.ulBassBoostLevel = 5;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        ASSERT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_CHECKED));
        os.ioctls.clear();

        EnterRefresh();
        Click(IDC_NATURAL_BASS); // on -> off
        Slide(2);
        // What this refresh finds: Natural Bass on, level 1, every other word
        // moved on.
        if (c.bNewEndpoint) {
            audio.id = L"{0.0.0.00000000}.{9d1e2f30-4a5b-4c6d-8e7f-a0b1c2d3e4f5}";
        }
        driver.ulVersion = c.ulVersionAfter;
        for (ULONG& ulWord : reinterpret_cast<ULONG(&)[EFFECT_SETTINGS_SIZE / 4]>(driver.record)) {
            ulWord += 0x100;
        }
        driver.record.ulNaturalBassEnable = 1;
        driver.record.ulBassBoostLevel = 1;
        driver.record.ulHeadphoneJack = 0;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        LeaveRefreshAndDeliver();

        if (c.bNewEndpoint || c.ulVersion != c.ulVersionAfter) {
            EXPECT_EQ(driver.CountSets(), 0u)
                << "an action made on one driver state went out on another's record";
            EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_CHECKED));
            EXPECT_EQ(SliderPos(), 1);
            EXPECT_EQ(LevelShown(), "1");
        } else {
            // The same endpoint's new state: both actions go out on it.
            const auto sets = driver.Requests(IOCTL_SET_ENDPOINT_SETTINGS);
            ASSERT_EQ(sets.size(), 2u);
            EFFECT_SETTINGS expected = driver.record;
            expected.ulNaturalBassEnable = 0;
            expected.ulBassBoostLevel = 2;
            EXPECT_EQ(memcmp(sets[1].input.data() + 8, &expected, sizeof(expected)), 0);
            EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_UNCHECKED));
            EXPECT_EQ(SliderPos(), 2);
        }
    }
}

// A slider gesture belongs to the driver state it began on, like an action
// filed during a refresh: a key held across a refresh that found another
// state sends nothing at its end-track, and the slider shows the new state.
// A gesture held across a read that finds another driver state: a key, a
// press on the channel and a drag of the thumb, each as the slider gets them.
// Whatever it produces until the hand has let go and the slider has given up
// the mouse (its second end-track included) is the old state's, and none of
// it goes out; the slider then shows the new state. On the same state its
// level goes out once, also when the driver refuses it.
TEST_F(DeferredActionTest, AGestureBegunOnOneDriverStateIsNotSentToAnother) {
    enum Gesture { EndKey, ChannelPress, ThumbDrag };
    const struct {
        const char* pszGesture;
        Gesture gesture;
    } gestures[] = {
        {"End held", EndKey},
        {"the channel pressed", ChannelPress},
        {"the thumb dragged to the end", ThumbDrag},
    };
    const struct {
        const char* pszCase;
        ULONG ulVersionBefore;
        ULONG ulVersionAfter;
        bool bNewEndpoint;
        DWORD dwSetError;
    } cases[] = {
        {"the same endpoint", 2, 2, false, 0},
        {"the same endpoint, the driver refusing sets", 2, 2, false, ERROR_GEN_FAILURE},
        {"a new default endpoint", 2, 2, true, 0},
        {"version 2 becomes 1", 2, 1, false, 0},
        {"version 1 becomes 2", 1, 2, false, 0},
    };
    HWND hSlider = Slider();
    RECT rcThumb = {};
    const std::wstring kIdA = audio.id;
    for (const auto& g : gestures) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << g.pszGesture << ", " << c.pszCase);
            audio.id = kIdA;
            driver.ulVersion = c.ulVersionBefore;
            driver.record.ulBassBoostLevel = 3;
            driver.dwSetError = 0;
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            ASSERT_EQ(SliderPos(), 3);
            SetFocus(hSlider);
            SendMessageA(hSlider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&rcThumb));
            const LPARAM lThumb =
                MAKELPARAM((rcThumb.left + rcThumb.right) / 2, (rcThumb.top + rcThumb.bottom) / 2);
            os.ioctls.clear();

            LRESULT lLeft = 0;
            {
                const HandDown held({static_cast<BYTE>(g.gesture == EndKey ? VK_END : VK_LBUTTON)});
                switch (g.gesture) {
                case EndKey:
                    SendKey(WM_KEYDOWN, VK_END);
                    break;
                case ChannelPress:
                    SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON, ChannelEnd());
                    break;
                case ThumbDrag:
                    SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON, lThumb);
                    ASSERT_EQ(GetCapture(), hSlider) << "the press did not take the thumb";
                    SendMessageA(hSlider, WM_MOUSEMOVE, MK_LBUTTON, ChannelEnd());
                    break;
                }
                lLeft = SliderPos();
                ASSERT_NE(lLeft, 3) << "the gesture did not move the thumb";
                // A drag writes as it goes, before the read.
                const std::vector<ULONG> drag = g.gesture == ThumbDrag
                                                    ? std::vector<ULONG>{ULONG(lLeft)}
                                                    : std::vector<ULONG>{};
                ASSERT_EQ(LevelsSent(), drag);
                os.ioctls.clear();

                if (c.bNewEndpoint) {
                    audio.id = L"{0.0.0.00000000}.{9d1e2f30-4a5b-4c6d-8e7f-a0b1c2d3e4f5}";
                }
                driver.ulVersion = c.ulVersionAfter;
                driver.record.ulBassBoostLevel = 1;
                driver.dwSetError = c.dwSetError;
                EnterRefresh();
                ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
                // Nothing waits, so nothing is posted; and the pointer's own
                // moves, which pumping would let in, are not the hand's here.
                info.m_Gate.LeaveRefresh(hDlg);
                EXPECT_EQ(SliderPos(), lLeft) << "a read took the slider from the hand";
            }
            if (g.gesture == EndKey) {
                SendKey(WM_KEYUP, VK_END);
            } else {
                SendMessageA(hSlider, WM_LBUTTONUP, 0, ChannelEnd());
            }
            PumpMessages();

            const bool bOtherState = c.bNewEndpoint || c.ulVersionAfter != c.ulVersionBefore;
            EXPECT_EQ(LevelsSent(),
                      bOtherState ? std::vector<ULONG>{} : std::vector<ULONG>{ULONG(lLeft)})
                << (bOtherState ? "a gesture made on one state went to another"
                                : "its level did not go out once");
            driver.dwSetError = 0;
            os.ioctls.clear();
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            EXPECT_EQ(SliderPos(), 1);
            EXPECT_EQ(LevelShown(), "1");
            EXPECT_EQ(LevelsSent(), std::vector<ULONG>{});
        }
    }
}

// A gesture that moves nothing still writes the level it leaves, once: a
// key at the end of the range, a press on the thumb that the hand lets go
// where it took it.
TEST_F(DeferredActionTest, AGestureThatMovesNothingWritesTheLevelItLeavesOnce) {
    HWND hSlider = Slider();
    const struct {
        const char* pszCase;
        ULONG ulLevel;
        UINT vk; // 0: the thumb pressed and let go
    } cases[] = {
        {"Right at 6", 6, VK_RIGHT}, {"End at 6", 6, VK_END},   {"Left at 0", 0, VK_LEFT},
        {"Home at 0", 0, VK_HOME},   {"the thumb at 3", 3, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        driver.record.ulBassBoostLevel = c.ulLevel;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        SetFocus(hSlider);
        RECT rcThumb = {};
        SendMessageA(hSlider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&rcThumb));
        const LPARAM lThumb =
            MAKELPARAM((rcThumb.left + rcThumb.right) / 2, (rcThumb.top + rcThumb.bottom) / 2);
        os.ioctls.clear();
        if (c.vk != 0) {
            {
                const HandDown held({static_cast<BYTE>(c.vk)});
                SendKey(WM_KEYDOWN, c.vk);
            }
            SendKey(WM_KEYUP, c.vk);
        } else {
            {
                const HandDown held({VK_LBUTTON});
                SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON, lThumb);
                ASSERT_EQ(GetCapture(), hSlider) << "the press did not take the thumb";
            }
            SendMessageA(hSlider, WM_LBUTTONUP, 0, lThumb);
        }
        PumpMessages();
        EXPECT_EQ(SliderPos(), LRESULT(c.ulLevel));
        EXPECT_EQ(LevelsSent(), std::vector<ULONG>{c.ulLevel});
    }
}

TEST_F(DeferredActionTest, HeldBackActionsOfAFailedRefreshAreNotSentAndTheDriverStaysInView) {
    // An earlier move the driver took: the state to show is 5, not the 3
    // the last read gave.
    Slide(5);
    ASSERT_EQ(driver.CountSets(), 1u);
    EnterRefresh();
    Click(IDC_NATURAL_BASS); // on -> off
    Slide(6);
    driver.dwGetError = ERROR_GEN_FAILURE;
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 0);
    LeaveRefreshAndDeliver();

    EXPECT_EQ(driver.CountSets(), 1u);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_CHECKED));
    EXPECT_EQ(SliderPos(), 5);
    EXPECT_EQ(LevelShown(), "5");
    EXPECT_FALSE(info.m_Gate.HasPending());
}

TEST_F(DeferredActionTest, PastTheQueuesBoundEverySetIsAStateTheUserProduced) {
    // The record after each action, as the test made them: the states the
    // user produced, in order.
    std::vector<EFFECT_SETTINGS> produced;
    EFFECT_SETTINGS state = driver.record;
    auto clickBox = [&](int idBox) {
        Click(idBox);
        const ULONG ulTicked = IsDlgButtonChecked(hDlg, idBox) == BST_CHECKED ? 1 : 0;
        (idBox == IDC_SPATIAL ? state.ulSseEnable : state.ulNaturalBassEnable) = ulTicked;
        produced.push_back(state);
    };
    auto slide = [&](int iLevel) {
        Slide(iLevel);
        state.ulBassBoostLevel = static_cast<ULONG>(iLevel);
        produced.push_back(state);
    };
    EnterRefresh();
    for (int i = 0; i < CActionQueue::kBound; ++i) {
        if (i % 3 == 0) {
            clickBox(i % 2 ? IDC_SPATIAL : IDC_NATURAL_BASS);
        } else {
            slide(i % 7);
        }
    }
    // Past the bound, each control changes and the others change after it,
    // so that a target's last value sent alone makes a state nobody made.
    const int iLevelAtBound = static_cast<int>(state.ulBassBoostLevel);
    clickBox(IDC_NATURAL_BASS);
    slide((iLevelAtBound + 1) % 7);
    clickBox(IDC_SPATIAL);
    slide((iLevelAtBound + 2) % 7);
    clickBox(IDC_NATURAL_BASS);
    clickBox(IDC_NATURAL_BASS);
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    LeaveRefreshAndDeliver();

    const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
    ASSERT_FALSE(sets.empty());
    size_t iNext = 0;
    for (size_t k = 0; k < sets.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "set " << k);
        ASSERT_EQ(sets[k].input.size(), sizeof(EFFECT_SETTINGS));
        size_t j = iNext;
        while (j < produced.size() &&
               memcmp(sets[k].input.data(), &produced[j], sizeof(EFFECT_SETTINGS)) != 0) {
            ++j;
        }
        ASSERT_LT(j, produced.size()) << "a set carries a state the user never produced";
        iNext = j + 1;
    }
    EXPECT_EQ(memcmp(sets.back().input.data(), &produced.back(), sizeof(EFFECT_SETTINGS)), 0)
        << "the last set is not the user's final state";
    // The queue, one set each, then the rest as one.
    EXPECT_EQ(sets.size(), size_t(CActionQueue::kBound + 1));
    EXPECT_EQ(SliderPos(), LRESULT(state.ulBassBoostLevel));
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS),
              UINT(state.ulNaturalBassEnable ? BST_CHECKED : BST_UNCHECKED));
}

// The spatial box at a plug-in: the refresh changes its label and then its
// tick, and a click handled right after the label change, before the tick,
// toggles the tick the box still shows: the speaker effect.
TEST_F(DeferredActionTest, SpatialClickRightAfterTheLabelChangeDrivesTheToggleItsTickShowed) {
    // Speaker effect on, headphone effect off: the tick tells them apart.
    ASSERT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_CHECKED));
    static DeferredActionTest* s_pTest;
    static WNDPROC s_pfnButton;
    static bool s_bClicked;
    s_pTest = this;
    s_bClicked = false;
    s_pfnButton = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        GetDlgItem(hDlg, IDC_SPATIAL), GWLP_WNDPROC,
        reinterpret_cast<LONG_PTR>(
            +[](HWND hButton, UINT uMsg, WPARAM wParam, LPARAM lParam) -> LRESULT {
                const LRESULT lResult = CallWindowProcA(s_pfnButton, hButton, uMsg, wParam, lParam);
                if (uMsg == WM_SETTEXT && !s_bClicked &&
                    strcmp(reinterpret_cast<const char*>(lParam), kHeadphoneLabel) == 0) {
                    s_bClicked = true;
                    s_pTest->Click(IDC_SPATIAL);
                }
                return lResult;
            })));
    driver.record.ulHeadphoneJack = 1;
    EnterRefresh();
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    ASSERT_TRUE(s_bClicked) << "the label never changed";
    LeaveRefreshAndDeliver();
    SetWindowLongPtrA(GetDlgItem(hDlg, IDC_SPATIAL), GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(s_pfnButton));

    // The box showed the speaker effect on; the click turned that off.
    ExpectSets({{{44, 0}}});
    // The box now means the headphone effect and shows it: off.
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_UNCHECKED));
    char szLabel[32];
    GetDlgItemTextA(hDlg, IDC_SPATIAL, szLabel, sizeof(szLabel));
    EXPECT_STREQ(szLabel, kHeadphoneLabel);
}

// A key, or a press on the channel, moves the thumb at once and reports the
// move only at its end-track; a refresh in between must leave the thumb
// where the user put it.
TEST_F(DeferredActionTest, ARefreshBetweenASliderMoveAndItsEndTrackLeavesTheSliderToTheUser) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    auto key = [&](UINT uMsg, UINT vk) {
        MSG msg = {hSlider, uMsg, vk, 0, 0, {0, 0}};
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    };
    RECT rcChannel = {};
    SendMessageA(hSlider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
    const LPARAM lChannelEnd =
        MAKELPARAM(rcChannel.right - 2, (rcChannel.top + rcChannel.bottom) / 2);
    // vk 0: a press of the mouse button on the channel, past the thumb.
    const struct {
        const char* pszCase;
        UINT vk;
    } cases[] = {
        {"Home held", VK_HOME},
        {"End held", VK_END},
        {"Page Up held", VK_PRIOR},
        {"channel pressed", 0},
    };
    auto press = [&](UINT vk, bool bDown) {
        if (vk != 0) {
            key(bDown ? WM_KEYDOWN : WM_KEYUP, vk);
        } else {
            SendMessageA(hSlider, bDown ? WM_LBUTTONDOWN : WM_LBUTTONUP, bDown ? MK_LBUTTON : 0,
                         lChannelEnd);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // The driver at 5, shown.
        driver.record.ulBassBoostLevel = 5;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        ASSERT_EQ(SliderPos(), 5);
        SetFocus(hSlider);
        os.ioctls.clear();

        LRESULT lMoved = 0;
        {
            const HandDown held({static_cast<BYTE>(c.vk != 0 ? c.vk : VK_LBUTTON)});
            press(c.vk, true);
            lMoved = SliderPos();
            const std::string textShown = LevelShown();
            ASSERT_NE(lMoved, 5) << "the move did not move the thumb";
            EnterRefresh();
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            info.m_Gate.LeaveRefresh(hDlg);
            EXPECT_EQ(SliderPos(), lMoved);
            EXPECT_EQ(LevelShown(), textShown);
            EXPECT_EQ(driver.CountSets(), 0u);
        }
        press(c.vk, false);
        PumpMessages();

        const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
        ASSERT_FALSE(sets.empty());
        EFFECT_SETTINGS sent;
        memcpy(&sent, sets.back().input.data(), sizeof(sent));
        EXPECT_EQ(LONG(sent.ulBassBoostLevel), LONG(lMoved));
        driver.record.ulBassBoostLevel = sent.ulBassBoostLevel;
    }
}

// Every way a gesture on the slider ends, each as the user's hand or the
// window reports it: what the user left goes out, once (a mouse press too,
// which the control itself ends twice), and from then on the slider follows the
// driver again, so that a click elsewhere sends the driver's level, not a
// stale one. A move of no gesture, or of no slider, that leaves the thumb at
// the driver's level sends nothing.
TEST_F(DeferredActionTest, EveryGestureOnTheSliderEndsAndTheSliderFollowsTheDriverAgain) {
    HWND hSlider = Slider();
    enum Start { None, RightKey, ChannelPress };
    enum End {
        KeyUp,
        KeyUpWithAlt,
        ButtonUp,
        FocusMoves,
        CaptureTaken,
        Greyed,
        RefreshWithNothingDown,
        MoveOfNoPress,
        MoveOfNoSlider,
    };
    const struct {
        const char* pszCase;
        Start start;
        End end;
        size_t cSets; // each with the level the thumb was left at
    } cases[] = {
        {"key held, it comes up", RightKey, KeyUp, 1},
        {"key held, it comes up while Alt is down", RightKey, KeyUpWithAlt, 1},
        {"key held, the focus moves on", RightKey, FocusMoves, 1},
        {"key held, a move no key or button carries", RightKey, MoveOfNoPress, 1},
        {"key held, the driver vanishes and the slider greys", RightKey, Greyed, 0},
        {"key held, a refresh finds no key down", RightKey, RefreshWithNothingDown, 1},
        {"channel pressed, the button comes up", ChannelPress, ButtonUp, 1},
        {"channel pressed, another window takes the mouse", ChannelPress, CaptureTaken, 1},
        {"channel pressed, the driver vanishes and the slider greys", ChannelPress, Greyed, 0},
        {"a page move of no gesture", None, MoveOfNoPress, 0},
        {"a page move of no slider", None, MoveOfNoSlider, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        driver.record.ulBassBoostLevel = 3;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        SetFocus(hSlider);
        os.ioctls.clear();

        LRESULT lLeft = 0;
        {
            std::unique_ptr<HandDown> hand;
            if (c.start == RightKey) {
                hand.reset(new HandDown({VK_RIGHT}));
                SendKey(WM_KEYDOWN, VK_RIGHT);
            } else if (c.start == ChannelPress) {
                hand.reset(new HandDown({VK_LBUTTON}));
                SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON, ChannelEnd());
            }
            lLeft = SliderPos();
            EXPECT_EQ(LevelShown(), std::to_string(lLeft)) << "the text lags the thumb";
            EXPECT_EQ(driver.CountSets(), 0u);
            if (c.start != None) {
                ASSERT_NE(lLeft, 3) << "the gesture did not move the thumb";
            }
            switch (c.end) {
            case KeyUp:
                hand.reset();
                SendKey(WM_KEYUP, VK_RIGHT);
                break;
            case KeyUpWithAlt: {
                hand.reset();
                const HandDown alt({VK_MENU});
                SendKey(WM_SYSKEYUP, VK_RIGHT);
                break;
            }
            case ButtonUp:
                hand.reset();
                SendMessageA(hSlider, WM_LBUTTONUP, 0, ChannelEnd());
                break;
            case FocusMoves:
                SetFocus(GetDlgItem(hDlg, IDC_NATURAL_BASS));
                break;
            case CaptureTaken:
                SetCapture(GetDlgItem(hDlg, IDC_NATURAL_BASS));
                ReleaseCapture();
                break;
            case Greyed:
                driver.dwGetError = ERROR_GEN_FAILURE;
                EnterRefresh();
                ASSERT_EQ(UpdateSettingsView(&info, hDlg), 0);
                info.m_Gate.LeaveRefresh(hDlg);
                driver.dwGetError = 0;
                break;
            case RefreshWithNothingDown:
                hand.reset();
                EnterRefresh();
                ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
                info.m_Gate.LeaveRefresh(hDlg);
                break;
            case MoveOfNoPress:
                SendMessageA(hDlg, WM_HSCROLL, TB_PAGEUP, reinterpret_cast<LPARAM>(hSlider));
                break;
            case MoveOfNoSlider:
                SendMessageA(hDlg, WM_VSCROLL, TB_PAGEUP, 0);
                break;
            }
            PumpMessages();
        }
        EXPECT_EQ(LevelsSent(), std::vector<ULONG>(c.cSets, static_cast<ULONG>(lLeft)));

        // The driver moves on, and the window with it.
        for (ULONG ulLevel : {1u, 5u}) {
            driver.record.ulBassBoostLevel = ulLevel;
            EnterRefresh();
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            info.m_Gate.LeaveRefresh(hDlg);
            PumpMessages();
            EXPECT_EQ(SliderPos(), LRESULT(ulLevel));
            EXPECT_EQ(LevelShown(), std::to_string(ulLevel));
        }
        os.ioctls.clear();
        Click(IDC_NATURAL_BASS);
        EXPECT_EQ(LevelsSent(), std::vector<ULONG>{5u}) << "a click sent a level of the past";
    }
}

// A level another program sets on the slider (an automation tool; on
// Windows perhaps the mouse wheel) comes with a move that no gesture carries
// and no end-track follows. Away from the driver's level it goes out once,
// at once, and stays; at the driver's level nothing goes out.
TEST_F(DeferredActionTest, ALevelSetByAnotherProgramGoesOutOnceUnlessItIsTheDriversOwn) {
    HWND hSlider = Slider();
    for (ULONG ulSet : {5u, 3u}) {
        SCOPED_TRACE(ulSet);
        driver.record.ulBassBoostLevel = 3;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        os.ioctls.clear();
        SendMessageA(hSlider, TBM_SETPOS, TRUE, ulSet);
        SendMessageA(hDlg, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, ulSet),
                     reinterpret_cast<LPARAM>(hSlider));
        PumpMessages();
        const bool bMoved = ulSet != driver.record.ulBassBoostLevel;
        EXPECT_EQ(LevelsSent(), bMoved ? std::vector<ULONG>{ulSet} : std::vector<ULONG>{});
        // The driver took it; the next refresh shows what it holds.
        driver.record.ulBassBoostLevel = ulSet;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        EXPECT_EQ(SliderPos(), LRESULT(ulSet));
        EXPECT_EQ(LevelShown(), std::to_string(ulSet));
    }
}

// Another program may widen the slider's range and move the thumb past its
// ends; what goes to the driver is still a level of the slider's own range,
// and the one the window shows.
TEST_F(DeferredActionTest, NoLevelOutsideTheSlidersRangeIsSent) {
    HWND hSlider = Slider();
    const struct {
        UINT uRangeMessage;
        LONG lRangeEnd;
        LONG lPos;
    } cases[] = {
        {TBM_SETRANGEMAX, 100, 99},
        {TBM_SETRANGEMIN, -100, -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lPos);
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        os.ioctls.clear();
        SendMessageA(hSlider, c.uRangeMessage, TRUE, c.lRangeEnd);
        SendMessageA(hSlider, TBM_SETPOS, TRUE, c.lPos);
        ASSERT_EQ(SliderPos(), c.lPos);
        SendMessageA(hDlg, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(hSlider));
        const auto levels = LevelsSent();
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_LE(LONG(levels[0]), 6);
        EXPECT_GE(LONG(levels[0]), 0);
        EXPECT_EQ(LevelShown(), std::to_string(levels[0]));
    }
}

// A drag cut short by the driver vanishing: the slider greys and loses the
// mouse, the button comes up elsewhere, the driver comes back. The pointer
// then passing over the slider with no button down writes nothing, and the
// slider shows the driver's level.
TEST_F(DeferredActionTest, APointerOverTheSliderAfterADragCutShortWritesNothing) {
    HWND hSlider = Slider();
    RECT rcChannel = {};
    RECT rcThumb = {};
    SendMessageA(hSlider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
    SendMessageA(hSlider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&rcThumb));
    const int y = (rcThumb.top + rcThumb.bottom) / 2;
    {
        const HandDown hand({VK_LBUTTON});
        SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM((rcThumb.left + rcThumb.right) / 2, y));
        ASSERT_EQ(GetCapture(), hSlider) << "the press did not take the thumb";
        SendMessageA(hSlider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rcChannel.right - 3, y));
        ASSERT_EQ(LevelsSent(), std::vector<ULONG>{6u});

        driver.dwGetError = ERROR_GEN_FAILURE;
        EnterRefresh();
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 0);
        info.m_Gate.LeaveRefresh(hDlg);
        PumpMessages();
    }
    SendMessageA(hDlg, WM_LBUTTONUP, 0, 0);
    driver.dwGetError = 0;
    driver.record.ulBassBoostLevel = 2;
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    os.ioctls.clear();

    for (int x = rcChannel.left; x <= rcChannel.right; x += 4) {
        SendMessageA(hSlider, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    }
    for (int x = rcChannel.right; x >= rcChannel.left; x -= 4) {
        SendMessageA(hSlider, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    }
    PumpMessages();
    EXPECT_EQ(LevelsSent(), std::vector<ULONG>{});
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    EXPECT_EQ(SliderPos(), 2);
    EXPECT_EQ(LevelShown(), "2");
}

// Any process may send the window the message with which a refresh shows a
// setting; only the refresh's own show anything, so what the user sees and
// what a click then writes stay the driver's.
TEST_F(DeferredActionTest, AShowMessageFromElsewhereChangesNothing) {
    auto forge = [&](SettingsTarget target, LONG lValue) {
        SendMessageA(hDlg, WM_APP_SHOW_SETTING, static_cast<WPARAM>(target), lValue);
    };
    auto label = [&] {
        char szLabel[32];
        GetDlgItemTextA(hDlg, IDC_SPATIAL, szLabel, sizeof(szLabel));
        return std::string(szLabel);
    };
    // Speakers, the speaker effect on, Natural Bass on, level 3.
    forge(SettingsTarget::Headphone, 1);
    forge(SettingsTarget::NaturalBass, 0);
    forge(SettingsTarget::BassBoost, 6);
    EXPECT_EQ(label(), kSpeakerLabel);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_CHECKED));
    EXPECT_EQ(SliderPos(), LRESULT(driver.record.ulBassBoostLevel));

    // Nor does one during a refresh become the state a held-back action
    // goes back to.
    EnterRefresh();
    Click(IDC_NATURAL_BASS); // on -> off, held back
    forge(SettingsTarget::NaturalBass, 0);
    driver.dwGetError = ERROR_GEN_FAILURE;
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 0);
    LeaveRefreshAndDeliver();
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_CHECKED));

    // The user unticks the box: the speaker effect goes off, nothing else.
    driver.dwGetError = 0;
    ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
    forge(SettingsTarget::Headphone, 1);
    os.ioctls.clear();
    SendMessageA(GetDlgItem(hDlg, IDC_SPATIAL), BM_CLICK, 0, 0);
    ExpectSets({{{44, 0}}});
}

namespace {

// Holds the gate as a refresh does, makes one control call (which the UI
// thread must serve), notes whether the window was on screen meanwhile, and
// leaves.
struct HeldRefresh {
    CEndpointInfo* pInfo;
    HWND hDlg;
    HANDLE hEntered;
    bool bVisibleWhileHeld;
};

unsigned __stdcall HoldTheGate(void* pArg) {
    auto* pHeld = static_cast<HeldRefresh*>(pArg);
    while (!pHeld->pInfo->m_Gate.TryEnterRefresh()) {
        Sleep(1);
    }
    SetEvent(pHeld->hEntered);
    // Served only once the UI thread is in the close, which waits for this
    // refresh.
    SendDlgItemMessageA(pHeld->hDlg, IDC_LOGO, WM_NULL, 0, 0);
    pHeld->bVisibleWhileHeld = IsWindowVisible(pHeld->hDlg) != FALSE;
    pHeld->pInfo->m_Gate.LeaveRefresh(pHeld->hDlg);
    return 0;
}

} // namespace

TEST_F(DeferredActionTest, ClosingHidesTheWindowAtOnceAndDeliversWhatWaitsAfterTheRefresh) {
    ASSERT_TRUE(IsWindowVisible(hDlg));
    HeldRefresh held = {&info, hDlg, CreateEventA(nullptr, TRUE, FALSE, nullptr), true};
    HANDLE hThread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, HoldTheGate, &held, 0, nullptr));
    ASSERT_NE(hThread, nullptr);
    ASSERT_EQ(WaitForSingleObject(held.hEntered, 60000), WAIT_OBJECT_0);
    Slide(6);
    EXPECT_EQ(driver.CountSets(), 0u);
    // The close button: the refresh cannot end until this thread serves its
    // call.
    SendMessageA(hDlg, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(hThread, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(held.bVisibleWhileHeld) << "the window stayed on screen while the close waited";
    ExpectSets({{{68, 6}}});
    CloseHandle(hThread);
    CloseHandle(held.hEntered);
}
