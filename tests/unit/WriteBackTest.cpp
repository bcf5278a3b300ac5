#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <process.h>
#include <string.h>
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

TEST_F(WriteBackTest, NoDeviceSendsNothingButKeepsTheChange) {
    Read(1);
    os.pathErrors.clear();
    os.platformMembers.clear();
    ASSERT_FALSE(info.m_Link.Open());
    info.m_bRecordValid = TRUE; // as if the read had come before the device went
    info.m_bHeadphoneMode = FALSE;
    Act(Action::Spatial, 0);
    EXPECT_TRUE(os.ioctls.empty());
    EXPECT_EQ(info.m_Link.m_bError, FALSE);
    EXPECT_EQ(info.m_bSseOn, FALSE);
    EXPECT_EQ(info.m_Link.m_Settings.ulSseEnable, 0u);
    EXPECT_EQ(info.OnApply(), TRUE);
}

TEST_F(WriteBackTest, FailingSetIsRecordedAndTheNextActionSendsAgain) {
    Read(2);
    driver.dwSetError = ERROR_DEVICE_NOT_CONNECTED;
    Act(Action::NaturalBass, 0);
    EXPECT_EQ(info.m_Link.m_bError, TRUE);
    EXPECT_EQ(info.m_Link.m_dwLastError, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(info.m_bNaturalBassOn, FALSE);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_UNCHECKED));
    driver.dwSetError = 0;
    Act(Action::BassBoost, 5);
    EXPECT_EQ(driver.CountSets(), 2u);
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
        info.m_Gate.RunPending(&info, hDlg);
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
    info.m_Gate.RunPending(&info, hDlg);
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
TEST_F(DeferredActionTest, AGestureBegunOnOneDriverStateIsNotSentToAnother) {
    const struct {
        const char* pszCase;
        ULONG ulVersionAfter;
        bool bNewEndpoint;
    } cases[] = {
        {"the same endpoint", 2, false},
        {"a new default endpoint", 2, true},
        {"version 2 becomes 1", 1, false},
    };
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    auto key = [&](UINT uMsg) {
        MSG msg = {hSlider, uMsg, VK_END, 0, 0, {0, 0}};
        if (!IsDialogMessageA(hDlg, &msg)) {
            DispatchMessageA(&msg);
        }
    };
    const std::wstring kIdA = audio.id;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        audio.id = kIdA;
        driver.ulVersion = 2;
        driver.record.ulBassBoostLevel = 3;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        SetFocus(hSlider);
        os.ioctls.clear();

        key(WM_KEYDOWN); // End: the thumb at 6 while the window shows A
        ASSERT_EQ(SliderPos(), 6);
        if (c.bNewEndpoint) {
            audio.id = L"{0.0.0.00000000}.{9d1e2f30-4a5b-4c6d-8e7f-a0b1c2d3e4f5}";
        }
        driver.ulVersion = c.ulVersionAfter;
        driver.record.ulBassBoostLevel = 1;
        EnterRefresh();
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        info.m_Gate.LeaveRefresh(hDlg);
        key(WM_KEYUP);
        PumpMessages();

        if (c.bNewEndpoint || c.ulVersionAfter != 2) {
            EXPECT_EQ(driver.CountSets(), 0u) << "a gesture made on one state went to another";
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            EXPECT_EQ(SliderPos(), 1);
            EXPECT_EQ(LevelShown(), "1");
        } else {
            const auto sets = driver.Requests(IOCTL_SET_ENDPOINT_SETTINGS);
            ASSERT_EQ(sets.size(), 1u);
            EFFECT_SETTINGS sent;
            memcpy(&sent, sets[0].input.data() + 8, sizeof(sent));
            EXPECT_EQ(sent.ulBassBoostLevel, 6u);
        }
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
    for (int i = 0; i < CSettingsGate::kQueueSize; ++i) {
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
    EXPECT_EQ(sets.size(), size_t(CSettingsGate::kQueueSize + 1));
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

        press(c.vk, true);
        const LRESULT lMoved = SliderPos();
        const std::string textShown = LevelShown();
        ASSERT_NE(lMoved, 5) << "the move did not move the thumb";
        EnterRefresh();
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        info.m_Gate.LeaveRefresh(hDlg);
        EXPECT_EQ(SliderPos(), lMoved);
        EXPECT_EQ(LevelShown(), textShown);
        EXPECT_EQ(driver.CountSets(), 0u);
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

// A gesture whose end-track never comes ends all the same: when the focus
// or the mouse goes elsewhere, or a move comes that no end-track follows.
// What the user left goes out once, and from then on the slider follows the
// driver again. A notification of no gesture, or of no slider, sends nothing
// and holds nothing.
TEST_F(DeferredActionTest, EveryGestureOnTheSliderEndsAndTheSliderFollowsTheDriverAgain) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    HWND hNaturalBass = GetDlgItem(hDlg, IDC_NATURAL_BASS);
    RECT rcChannel = {};
    SendMessageA(hSlider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
    const LPARAM lChannelEnd =
        MAKELPARAM(rcChannel.right - 2, (rcChannel.top + rcChannel.bottom) / 2);
    const auto slider = reinterpret_cast<LPARAM>(hSlider);
    enum Start { None, RightKey, ChannelPress };
    const struct {
        const char* pszCase;
        Start start;
        UINT uMsg; // what comes instead of the key-up or the button-up
        LPARAM lParam;
        bool bSends; // one set with the thumb's level
    } cases[] = {
        {"key held, the focus moves on", RightKey, WM_KILLFOCUS, 0, true},
        {"key held, a move no end-track follows", RightKey, WM_HSCROLL, slider, true},
        {"channel pressed, another window takes the mouse", ChannelPress, WM_CAPTURECHANGED, 0,
         true},
        {"a line move of no gesture", None, WM_HSCROLL, slider, false},
        {"a line move of no slider", None, WM_HSCROLL, 0, false},
        {"a page move of no slider", None, WM_VSCROLL, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        driver.record.ulBassBoostLevel = 3;
        ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
        SetFocus(hSlider);
        os.ioctls.clear();

        if (c.start == RightKey) {
            MSG msg = {hSlider, WM_KEYDOWN, VK_RIGHT, 0, 0, {0, 0}};
            if (!IsDialogMessageA(hDlg, &msg)) {
                DispatchMessageA(&msg);
            }
        } else if (c.start == ChannelPress) {
            SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON, lChannelEnd);
        }
        const LRESULT lLeft = SliderPos();
        EXPECT_EQ(LevelShown(), std::to_string(lLeft)) << "the text lags the thumb";
        EXPECT_EQ(driver.CountSets(), 0u);
        if (c.uMsg == WM_KILLFOCUS) {
            SetFocus(hNaturalBass);
        } else if (c.uMsg == WM_CAPTURECHANGED) {
            SetCapture(hNaturalBass);
            ReleaseCapture();
        } else {
            SendMessageA(hDlg, c.uMsg, TB_PAGEUP, c.lParam);
        }
        PumpMessages();

        const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
        if (c.bSends) {
            ASSERT_EQ(sets.size(), 1u);
            EFFECT_SETTINGS sent;
            memcpy(&sent, sets[0].input.data(), sizeof(sent));
            EXPECT_EQ(LONG(sent.ulBassBoostLevel), LONG(lLeft));
            EXPECT_NE(lLeft, 3) << "the gesture did not move the thumb";
        } else {
            EXPECT_TRUE(sets.empty());
        }
        // The driver moves on, and the window with it.
        for (ULONG ulLevel : {1u, 5u}) {
            driver.record.ulBassBoostLevel = ulLevel;
            EnterRefresh();
            ASSERT_EQ(UpdateSettingsView(&info, hDlg), 1);
            info.m_Gate.LeaveRefresh(hDlg);
            EXPECT_EQ(SliderPos(), LRESULT(ulLevel));
            EXPECT_EQ(LevelShown(), std::to_string(ulLevel));
        }
    }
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
