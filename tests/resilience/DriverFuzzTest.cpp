// The driver's answers at random, interleaved with random user actions, on
// the real settings dialog: every refresh must show what the driver said or
// grey the controls, and every record sent must be the last one read with
// only the user's words changed (and none sent after a failed read).
//
// Deterministic: the seed is printed and can be set with VIRELO_FUZZ_SEED,
// the number of steps with VIRELO_FUZZ_STEPS.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AnsweredController.h"
#include "SettingsView.h"

namespace {

const unsigned kDefaultSeed = 20240611;
const int kDefaultSteps = 6000;

unsigned long EnvNumber(const char* pszName, unsigned long ulDefault) {
    const char* pszValue = getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0' ? strtoul(pszValue, nullptr, 0) : ulDefault;
}

const int kSettingControls[] = {IDC_SPATIAL,          IDC_NATURAL_BASS,     IDC_BASS_BOOST,
                                IDC_BASS_BOOST_VALUE, IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE};

// What the driver answers during one refresh, drawn at random.
struct DriverScript {
    DWORD dwFlagsError = 0;
    ULONG ulFlags = VIRELO_FLAG_HOME_THEATER;
    DWORD dwVersionError = 0;
    ULONG ulVersion = 1;
    DWORD dwGetError = 0;
    DWORD cbGetReported = 0; // what the get reports, possibly past the buffer
    BYTE abAnswer[ENDPOINT_EFFECT_SETTINGS_SIZE] = {}; // block layout; plain gets use +8
    DWORD dwSetError = 0;
};

// One request as the driver saw it.
struct Seen {
    DWORD dwCode;
    std::vector<BYTE> input;
};

class DriverFuzzTest : public AnsweredControllerTest {
protected:
    std::mt19937 rng;
    DriverScript script;
    std::vector<Seen> seen;

    // The model: what the program should hold after each step.
    ULONG ulKnownVersion = 0;  // of the last successful version query
    bool bRecordValid = false; // the last read succeeded, and a set may go out
    // The driver state the program's bytes belong to: the version and the
    // endpoint asked for when it began; a failed refresh ends it too. The
    // record and block as its replies left them, with the user's words the
    // program put in since, and how far from their start the replies came:
    // a set goes out only when every byte it carries came from this state.
    ULONG ulStateVersion = 0;
    std::wstring askedId; // the ID the last endpoint get named
    EFFECT_SETTINGS held = {};
    ENDPOINT_EFFECT_SETTINGS heldBlock = {};
    DWORD cbRecordFilled = 0;
    DWORD cbBlockFilled = 0;
    EFFECT_SETTINGS expected = {}; // the last record read, with the user's changes
    BYTE abTrailer[ENDPOINT_TRAILER_SIZE] = {};
    bool bHeadphoneMode = false;
    // A gesture on the slider under way: the slider is the user's until its
    // end-track or until it loses the focus or the mouse, unless a failed
    // refresh greyed it meanwhile.
    bool bSliderMoving = false;
    bool bGestureOnOldState = false;
    // The level the gesture's last end sent, while nothing was sent since:
    // an end with that level sends nothing again.
    bool bEndSent = false;
    LONG lEndLevel = 0;
    // The level the slider is to show: the last refresh's, or the last one
    // the driver took since.
    LONG lLevelInView = 0;
    std::wstring obtainedId; // the newest endpoint ID any read obtained

    int cRefreshes = 0, cGoodRefreshes = 0, cActions = 0, cSets = 0, cEndpointSets = 0;

    void SetUp() override {
        AnsweredControllerTest::SetUp();
        // Hidden: nothing to paint, and the controls behave the same.
        ShowWindow(hDlg, SW_HIDE);
    }

    BOOL Fail(DWORD dwError) {
        SetLastError(dwError);
        return FALSE;
    }

    BOOL Answer(const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                DWORD* pcbReturned) override {
        *pcbReturned = 0;
        seen.push_back({request.dwCode, request.input});
        switch (request.dwCode) {
        case IOCTL_GET_PLATFORM_FLAGS:
            if (script.dwFlagsError != 0) {
                return Fail(script.dwFlagsError);
            }
            *static_cast<ULONG*>(pOutput) = script.ulFlags;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_DRIVER_VERSION:
            if (script.dwVersionError != 0) {
                return Fail(script.dwVersionError);
            }
            *static_cast<ULONG*>(pOutput) = script.ulVersion;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_EFFECT_SETTINGS:
        case IOCTL_GET_ENDPOINT_SETTINGS: {
            if (script.dwGetError != 0) {
                return Fail(script.dwGetError);
            }
            // Only as much as the buffer holds is written, whatever count is reported.
            const BYTE* pbSource = request.dwCode == IOCTL_GET_ENDPOINT_SETTINGS
                                       ? script.abAnswer
                                       : script.abAnswer + 8;
            memcpy(pOutput, pbSource, std::min<DWORD>(script.cbGetReported, request.cbOutput));
            *pcbReturned = script.cbGetReported;
            return TRUE;
        }
        case IOCTL_SET_EFFECT_SETTINGS:
        case IOCTL_SET_ENDPOINT_SETTINGS:
            return script.dwSetError != 0 ? Fail(script.dwSetError) : TRUE;
        default:
            return Fail(ERROR_INVALID_FUNCTION);
        }
    }

    // A word of the kind drivers send: small values mostly, anything else now and then.
    ULONG Word() {
        switch (rng() % 4) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return rng() % 8;
        default:
            return static_cast<ULONG>(rng());
        }
    }

    void NewDriverState() {
        // A gesture under way was made on the state before: none of its
        // moves goes out.
        bGestureOnOldState = bSliderMoving;
        held = {};
        heldBlock = {};
        cbRecordFilled = 0;
        cbBlockFilled = 0;
    }

    ULONG Level() {
        static const LONG kLevels[] = {0, 1, 2, 3, 4, 5, 6, -1, 7, 9, 100, -100, INT_MIN, INT_MAX};
        return rng() % 3 == 0 ? static_cast<ULONG>(rng())
                              : static_cast<ULONG>(kLevels[rng() % std::size(kLevels)]);
    }

    bool Chance(unsigned uPercent) { return rng() % 100 < uPercent; }

    DWORD Error() {
        static const DWORD kErrors[] = {ERROR_GEN_FAILURE, ERROR_NOT_READY, ERROR_ACCESS_DENIED,
                                        ERROR_INVALID_PARAMETER, ERROR_BUSY};
        return kErrors[rng() % std::size(kErrors)];
    }

    void DrawScript() {
        DriverScript s;
        static const ULONG kFlags[] = {4, 8, 12, 0, 16, 0xFFFFFFFF, 1, 2, 0xFFFFFFF3};
        s.ulFlags = Chance(20) ? static_cast<ULONG>(rng()) : kFlags[rng() % std::size(kFlags)];
        s.dwFlagsError = Chance(5) ? Error() : 0;
        static const ULONG kVersions[] = {0, 1, 2, 2, 2, 3};
        s.ulVersion =
            Chance(5) ? static_cast<ULONG>(rng()) : kVersions[rng() % std::size(kVersions)];
        s.dwVersionError = Chance(8) ? Error() : 0;
        s.dwGetError = Chance(8) ? Error() : 0;
        static const DWORD kCounts[] = {0,  1,  4,   40,  68,  72,  91,   92,
                                        93, 99, 100, 119, 120, 121, 4096, 0xFFFFFFFF};
        s.cbGetReported = Chance(30) ? rng() % 200 : kCounts[rng() % std::size(kCounts)];
        for (BYTE& b : s.abAnswer) {
            b = static_cast<BYTE>(rng());
        }
        EFFECT_SETTINGS record;
        for (ULONG i = 0; i < EFFECT_SETTINGS_SIZE / 4; ++i) {
            reinterpret_cast<ULONG*>(&record)[i] = Word();
        }
        record.ulBassBoostLevel = Level();
        record.ulHeadphoneJack = Chance(50) ? 0 : Word();
        memcpy(s.abAnswer + 8, &record, sizeof(record));
        s.dwSetError = Chance(10) ? Error() : 0;
        script = s;

        // The machine around the driver.
        os.pathErrors[VIRELO_CONTROL_PATH_1] = Chance(6) ? ERROR_FILE_NOT_FOUND : 0;
        os.platformMembers[0].bOpens = !Chance(4);
        os.bHeapFails = Chance(2);
        os.bClassDevsFails = Chance(2);
        audio.bNoDefault = Chance(15);
        audio.hrGetId = Chance(5) ? E_OUTOFMEMORY : S_OK;
        if (Chance(30)) {
            wchar_t wszId[80];
            swprintf(wszId, 80, L"{0.0.0.00000000}.{%08x-1111-4111-8111-%012x}",
                     static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
            audio.id = wszId;
        }
    }

    std::string Text(int id) const {
        char sz[64] = "";
        GetDlgItemTextA(hDlg, id, sz, sizeof(sz));
        return sz;
    }

    std::vector<Seen> Sets() const {
        std::vector<Seen> sets;
        for (const Seen& s : seen) {
            if (s.dwCode == IOCTL_SET_EFFECT_SETTINGS || s.dwCode == IOCTL_SET_ENDPOINT_SETTINGS) {
                sets.push_back(s);
            }
        }
        return sets;
    }

    // A refresh as the polling thread runs it, then what the window must show.
    ::testing::AssertionResult Refresh() {
        DrawScript();
        seen.clear();
        os.calls.clear();
        os.ioctls.clear();
        const std::string levelTextBefore = Text(IDC_BASS_BOOST_VALUE);
        const LRESULT lPositionBefore = SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0);

        // While the slider holds the mouse, the user's button is down.
        std::unique_ptr<HandDown> button;
        if (GetCapture() == GetDlgItem(hDlg, IDC_BASS_BOOST)) {
            button.reset(new HandDown({VK_LBUTTON}));
        }
        if (!info.m_Gate.TryEnterRefresh()) {
            return ::testing::AssertionFailure() << "the gate is not free for a refresh";
        }
        info.m_bSseOn = info.m_bHeadphoneOn = info.m_bNaturalBassOn = info.m_bHeadphoneMode = 0;
        const bool bCapturedBefore = GetCapture() == GetDlgItem(hDlg, IDC_BASS_BOOST);
        const int iShown = UpdateSettingsView(&info, hDlg);
        info.m_Gate.LeaveRefresh(hDlg);
        // Greying the slider takes the mouse from it, which ends a press;
        // what that sends waits for the refresh, as the window serves it.
        PumpMessages();
        if (bCapturedBefore && GetCapture() != GetDlgItem(hDlg, IDC_BASS_BOOST)) {
            bSliderMoving = false;
        }
        ++cRefreshes;

        // What the chain should have reached.
        const bool bTier = !os.bClassDevsFails && os.platformMembers[0].bOpens && !os.bHeapFails &&
                           script.dwFlagsError == 0 &&
                           (script.ulFlags & (VIRELO_FLAG_HOME_THEATER | VIRELO_FLAG_SOUND_ROOM));
        const bool bOpen = bTier && os.pathErrors[VIRELO_CONTROL_PATH_1] == 0;
        if (bOpen && script.dwVersionError == 0) {
            ulKnownVersion = script.ulVersion;
        }
        const bool bEndpoint = ulKnownVersion == DRIVER_VERSION_2;
        const bool bRead = bOpen && script.dwGetError == 0 && script.cbGetReported != 0;
        if (bOpen && bEndpoint && !audio.bNoDefault && audio.hrGetId == S_OK) {
            obtainedId = audio.id;
        }
        if (bOpen && ulKnownVersion != ulStateVersion) {
            ulStateVersion = ulKnownVersion;
            NewDriverState();
        }
        if (bOpen && bEndpoint && obtainedId.substr(0, ENDPOINT_ID_MAX_UNITS) != askedId) {
            askedId = obtainedId.substr(0, ENDPOINT_ID_MAX_UNITS);
            NewDriverState();
        }

        std::vector<DWORD> gets;
        for (const Seen& s : seen) {
            if (s.dwCode == IOCTL_GET_EFFECT_SETTINGS || s.dwCode == IOCTL_GET_ENDPOINT_SETTINGS) {
                gets.push_back(s.dwCode);
                if (s.dwCode == IOCTL_GET_ENDPOINT_SETTINGS &&
                    EndpointIdOfInput(s.input) != askedId) {
                    return ::testing::AssertionFailure() << "the get named another endpoint";
                }
            }
        }
        std::vector<DWORD> expectedGets;
        if (bOpen) {
            expectedGets.push_back(bEndpoint ? static_cast<DWORD>(IOCTL_GET_ENDPOINT_SETTINGS)
                                             : static_cast<DWORD>(IOCTL_GET_EFFECT_SETTINGS));
        }
        if (gets != expectedGets) {
            return ::testing::AssertionFailure() << gets.size() << " gets, or the wrong one";
        }
        if (!Sets().empty()) {
            return ::testing::AssertionFailure() << "a refresh sent a record";
        }
        if (iShown != (bRead ? 1 : 0)) {
            return ::testing::AssertionFailure()
                   << "refresh gave " << iShown << ", expected " << bRead;
        }
        for (int id : kSettingControls) {
            if ((IsWindowEnabled(GetDlgItem(hDlg, id)) != FALSE) != bRead) {
                return ::testing::AssertionFailure()
                       << "control " << id << " enabled is " << !bRead;
            }
        }
        if (!bRead) {
            // The greyed slider takes no hand any more: a gesture under way
            // ends. Whatever opens next may be another device.
            bSliderMoving = false;
            NewDriverState();
            bRecordValid = false;
            if (info.m_bRecordValid) {
                return ::testing::AssertionFailure() << "a failed read left the record valid";
            }
            return ::testing::AssertionSuccess();
        }

        // The record: this state's bytes as far as its replies came, nothing
        // of another's.
        EFFECT_SETTINGS record;
        const DWORD cbReply = script.cbGetReported;
        if (bEndpoint) {
            const DWORD cbFilled = std::min<DWORD>(cbReply, sizeof(heldBlock));
            memcpy(&heldBlock, script.abAnswer, cbFilled);
            cbBlockFilled = std::max(cbBlockFilled, cbFilled);
            record = heldBlock.Settings;
            memcpy(abTrailer, heldBlock.abTrailer, sizeof(abTrailer));
        } else {
            const DWORD cbFilled = std::min<DWORD>(cbReply, sizeof(held));
            memcpy(&held, script.abAnswer + 8, cbFilled);
            cbRecordFilled = std::max(cbRecordFilled, cbFilled);
            record = held;
        }
        if (memcmp(&record, &info.m_Link.m_Settings, sizeof(record)) != 0) {
            return ::testing::AssertionFailure() << "the record is not what the driver sent";
        }
        ++cGoodRefreshes;
        bRecordValid = bEndpoint ? cbBlockFilled == ENDPOINT_EFFECT_SETTINGS_SIZE
                                 : cbRecordFilled == EFFECT_SETTINGS_SIZE;
        expected = record;
        bHeadphoneMode = record.ulHeadphoneJack != 0;
        lLevelInView = static_cast<LONG>(record.ulBassBoostLevel);

        const LONG lLevel = static_cast<LONG>(record.ulBassBoostLevel);
        const bool bSpatial =
            bHeadphoneMode ? record.ulHeadphoneEnable != 0 : record.ulSseEnable != 0;
        const LRESULT lPosition = SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0);
        if (bSliderMoving) {
            if (Text(IDC_BASS_BOOST_VALUE) != levelTextBefore ||
                SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0) != lPositionBefore) {
                return ::testing::AssertionFailure() << "a refresh moved the slider during a move";
            }
        } else if (Text(IDC_BASS_BOOST_VALUE) != std::to_string(lLevel)) {
            return ::testing::AssertionFailure()
                   << "level " << lLevel << " shown as \"" << Text(IDC_BASS_BOOST_VALUE) << "\"";
        }
        if (!bSliderMoving && lPosition != std::min<LONG>(std::max<LONG>(lLevel, 0), 6)) {
            return ::testing::AssertionFailure()
                   << "level " << lLevel << " at position " << lPosition;
        }
        if (Text(IDC_SPATIAL) != (bHeadphoneMode ? "Virelo Headphone" : "Vadev Erudu Rodorozo") ||
            (info.m_bHeadphoneMode != 0) != bHeadphoneMode) {
            return ::testing::AssertionFailure()
                   << "label \"" << Text(IDC_SPATIAL) << "\" for jack " << record.ulHeadphoneJack;
        }
        if ((IsDlgButtonChecked(hDlg, IDC_SPATIAL) == BST_CHECKED) != bSpatial ||
            (IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED) !=
                (record.ulNaturalBassEnable != 0)) {
            return ::testing::AssertionFailure() << "ticks do not follow the record";
        }
        return ::testing::AssertionSuccess();
    }

    // One user action on the window, then what reached the driver.
    ::testing::AssertionResult Act() {
        seen.clear();
        os.ioctls.clear();
        ++cActions;
        bool bSends = false;
        // A set the driver refuses leaves the program's records as they were.
        const EFFECT_SETTINGS heldBefore = held;
        const ENDPOINT_EFFECT_SETTINGS heldBlockBefore = heldBlock;
        const EFFECT_SETTINGS expectedBefore = expected;
        // The action's words go into the record the set must carry and, when
        // one can go out, into the record the program holds, whose words past
        // a later short reply's end stay (the block takes them with the set).
        auto setWords = [&](auto fnSet) {
            fnSet(expected);
            if (bRecordValid) {
                fnSet(held);
            }
        };
        unsigned uAction = rng() % 3;
        unsigned uGesture = rng() % 5; // for the slider: which of its gestures
        if (uAction != 2 && GetCapture() == GetDlgItem(hDlg, IDC_BASS_BOOST)) {
            // A click elsewhere would take the mouse from a press under way,
            // and end it first: that end is a step of its own.
            uAction = 2;
            uGesture = 2;
        }
        if (uAction == 0) {
            SendMessageA(GetDlgItem(hDlg, IDC_SPATIAL), BM_CLICK, 0, 0);
            const ULONG ulState = IsDlgButtonChecked(hDlg, IDC_SPATIAL) == BST_CHECKED ? 1 : 0;
            setWords([&](EFFECT_SETTINGS& r) {
                if (bHeadphoneMode) {
                    r.ulHeadphoneCompanion2 = r.ulHeadphoneEnable = r.ulHeadphoneCompanion1 =
                        ulState;
                } else {
                    r.ulSseEnable = ulState;
                }
            });
            bSends = true;
        } else if (uAction == 1) {
            SendMessageA(GetDlgItem(hDlg, IDC_NATURAL_BASS), BM_CLICK, 0, 0);
            const ULONG ulState = IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS) == BST_CHECKED ? 1 : 0;
            setWords([&](EFFECT_SETTINGS& r) { r.ulNaturalBassEnable = ulState; });
            bSends = true;
        } else {
            HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
            static const WORD kMoves[] = {TB_THUMBTRACK, TB_LINEUP, TB_PAGEDOWN, TB_THUMBPOSITION,
                                          TB_BOTTOM};
            const WORD wMove = kMoves[rng() % std::size(kMoves)];
            if (uGesture == 0 && !IsWindowEnabled(hSlider)) {
                // A greyed slider takes no press; another program's move
                // reaches it all the same.
                uGesture = 4;
            }
            const LONG lPosition = static_cast<LONG>(rng() % 7);
            // Greying the slider also takes the mouse from it.
            const bool bSliderCaptured = GetCapture() == hSlider;
            const bool bMovingBefore = bSliderMoving;
            bool bNotified = false; // the dialog heard of a move or an end-track
            auto notify = [&](WORD wCode) {
                bNotified = true;
                SendMessageA(hSlider, TBM_SETPOS, TRUE, lPosition);
                SendMessageA(hDlg, Chance(50) ? WM_HSCROLL : WM_VSCROLL,
                             MAKEWPARAM(wCode, lPosition), reinterpret_cast<LPARAM>(hSlider));
            };
            // One of the gesture's ends, at the level the slider shows once
            // the control has handled it; the gesture goes on while the
            // slider holds the mouse.
            bool bEnds = false;
            switch (uGesture) {
            case 0: // a move while the slider holds the mouse: a press under way
                if (!bSliderCaptured) {
                    SetCapture(hSlider);
                }
                if (!bSliderMoving || wMove == TB_THUMBTRACK) {
                    bEndSent = false;
                }
                notify(wMove);
                bSends = wMove == TB_THUMBTRACK;
                bSliderMoving = true;
                break;
            case 1: // the end-track: one of no gesture writes what the slider shows
                notify(TB_ENDTRACK);
                bEnds = bSliderMoving;
                bSends = !bSliderMoving;
                break;
            case 2: // the button comes up: the control gives up the mouse, with an end-track
                if (bSliderCaptured) {
                    bNotified = true;
                    ReleaseCapture();
                    bEnds = bSliderMoving;
                    bSends = !bSliderMoving;
                }
                break;
            case 3: // the focus goes elsewhere: a gesture under way ends
                SendMessageA(hSlider, WM_KILLFOCUS, 0, 0);
                bEnds = bSliderMoving;
                break;
            default: // a move of no gesture, with no end-track to follow
                if (bSliderCaptured) {
                    break;
                }
                notify(wMove);
                // It ends a gesture under way, which sends the level; with
                // none, another program set the level, which goes out when
                // it is not the one in view. A thumb-track of no gesture
                // writes nothing.
                bEnds = bSliderMoving;
                bSends = !bSliderMoving && wMove != TB_THUMBTRACK && lPosition != lLevelInView;
                break;
            }
            if (bEnds) {
                const LONG lLevel = static_cast<LONG>(SendMessageA(hSlider, TBM_GETPOS, 0, 0));
                bSends = !bEndSent || lLevel != lEndLevel;
                bEndSent = true;
                lEndLevel = lLevel;
                bSliderMoving = GetCapture() == hSlider;
            }
            if (bGestureOnOldState && bMovingBefore) {
                bSends = false;
            }
            if (!bSliderMoving || !bMovingBefore) {
                bGestureOnOldState = false;
            }
            const LONG lShown = static_cast<LONG>(SendMessageA(hSlider, TBM_GETPOS, 0, 0));
            if (bNotified && Text(IDC_BASS_BOOST_VALUE) != std::to_string(lShown)) {
                return ::testing::AssertionFailure() << "position " << lShown << " shown as \""
                                                     << Text(IDC_BASS_BOOST_VALUE) << "\"";
            }
            if (bSends) {
                setWords(
                    [&](EFFECT_SETTINGS& r) { r.ulBassBoostLevel = static_cast<ULONG>(lShown); });
            }
        }
        PumpMessages();

        const std::vector<Seen> sets = Sets();
        const size_t cExpected = bSends && bRecordValid ? 1 : 0;
        if (sets.size() != cExpected) {
            return ::testing::AssertionFailure()
                   << "action " << uAction << "." << uGesture << " sent " << sets.size()
                   << " records, expected " << cExpected
                   << (bRecordValid ? "" : " after a failed or a short read");
        }
        if (cExpected == 0) {
            return ::testing::AssertionSuccess();
        }
        heldBlock.Settings = expected;
        ++cSets;
        if (script.dwSetError != 0) {
            held = heldBefore;
            heldBlock = heldBlockBefore;
        } else if (uAction == 2) {
            lLevelInView = static_cast<LONG>(expected.ulBassBoostLevel);
        }
        const Seen& set = sets.front();
        if (ulKnownVersion == DRIVER_VERSION_2) {
            ++cEndpointSets;
            if (set.dwCode != IOCTL_SET_ENDPOINT_SETTINGS ||
                set.input.size() != ENDPOINT_EFFECT_SETTINGS_SIZE) {
                return ::testing::AssertionFailure() << "not an endpoint set";
            }
            ULONG64 ullAddress = 0;
            memcpy(&ullAddress, set.input.data(), sizeof(ullAddress));
            // The endpoint the read asked for, whether or not it obtained an ID.
            const auto* pwszId = reinterpret_cast<const wchar_t*>(ullAddress);
            if (askedId != pwszId) {
                return ::testing::AssertionFailure() << "the set names the wrong endpoint";
            }
            if (memcmp(set.input.data() + 8, &expected, sizeof(expected)) != 0 ||
                memcmp(set.input.data() + 100, abTrailer, sizeof(abTrailer)) != 0) {
                return ::testing::AssertionFailure() << "the block sent is not the one read";
            }
        } else {
            if (set.dwCode != IOCTL_SET_EFFECT_SETTINGS ||
                set.input.size() != EFFECT_SETTINGS_SIZE ||
                memcmp(set.input.data(), &expected, sizeof(expected)) != 0) {
                return ::testing::AssertionFailure() << "the record sent is not the one read";
            }
        }
        if (script.dwSetError != 0) {
            expected = expectedBefore;
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST_F(DriverFuzzTest, RandomAnswersAndActions) {
    const unsigned uSeed = static_cast<unsigned>(EnvNumber("VIRELO_FUZZ_SEED", kDefaultSeed));
    const int cSteps = static_cast<int>(EnvNumber("VIRELO_FUZZ_STEPS", kDefaultSteps));
    printf("fuzz seed %u (VIRELO_FUZZ_SEED), %d steps (VIRELO_FUZZ_STEPS)\n", uSeed, cSteps);
    rng.seed(uSeed);

    for (int iStep = 0; iStep < cSteps; ++iStep) {
        SCOPED_TRACE(testing::Message() << "seed " << uSeed << ", step " << iStep);
        // Refreshes come in runs, as polling does; actions fall between them.
        if (iStep == 0 || Chance(40)) {
            ASSERT_TRUE(Refresh());
        } else {
            ASSERT_TRUE(Act());
        }
    }
    printf("%d refreshes (%d showed the driver), %d actions, %d sets (%d endpoint-scoped)\n",
           cRefreshes, cGoodRefreshes, cActions, cSets, cEndpointSets);

    // Nothing piles up: at most the link's device open, one ID alive.
    EXPECT_LE(os.openHandles.size(), 1u);
    EXPECT_LE(audio.liveIds.size(), 1u);
    EXPECT_EQ(audio.cStrayFrees, 0);
    EXPECT_EQ(audio.DevicesAlive(), 0);
    // The run reached every path it is meant to.
    EXPECT_GT(cGoodRefreshes, cRefreshes / 10);
    EXPECT_GT(cRefreshes - cGoodRefreshes, cRefreshes / 10);
    EXPECT_GT(cEndpointSets, cSets / 10);
    EXPECT_GT(cSets - cEndpointSets, cSets / 10);
}
