// Faults of the driver while the real Tandrel64.exe has its window open,
// watched from outside as a user would see it: the window greys and keeps
// polling, never ends, and shows the driver's values again, with its
// controls enabled, once the driver answers.
//
//   resilience_fault_tests [gtest options] PATH-TO-Tandrel64.exe
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "WatchedApp.h"

namespace {

const LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001);
const LONG kStatusDeviceNotReady = static_cast<LONG>(0xC00000A3);
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);

// Whole refreshes a "stays" check watches the window through.
const size_t kStayRefreshes = 3;

using Condition = std::function<bool(const ControlState&)>;

Condition Greyed() {
    return [](const ControlState& s) { return s.NoneEnabled(); };
}

Condition Live(const std::string& level) {
    return [level](const ControlState& s) { return s.AllEnabled() && s.valueText == level; };
}

class AppFaultTest : public WatchedAppTest {
protected:
    // Starts the program against a driver of this version and waits for
    // the first refresh to show the stand-in's defaults.
    void Launch(ULONG ulVersion) {
        ASSERT_NO_FATAL_FAILURE(LaunchAgainst(ulVersion));
        ASSERT_TRUE(Shows(Live("3"), "the driver's defaults"));
    }

    // The window shows the condition at every look across kStayRefreshes
    // whole refreshes, and the program keeps running. Every refresh begins
    // with the tier query, which the stand-in logs: once one more has begun,
    // those counted before it have ended, and the look that follows comes
    // after them.
    ::testing::AssertionResult Stays(const Condition& condition, const char* pszWhat) {
        ULONG ulMark = 0;
        if (!sim.NextSequence(&ulMark)) {
            return ::testing::AssertionFailure() << "no log mark: " << sim.LastError();
        }
        ControlState state;
        size_t cBegun = 0;
        bool bLeft = false;
        const bool bDone = WaitUntil(
            [&] {
                if (!app.IsRunning()) {
                    return true;
                }
                std::vector<SimLogEntry> queries;
                const size_t cBegunBefore =
                    sim.ReadRequests(IOCTL_GET_PLATFORM_FLAGS, &queries, ulMark) ? queries.size()
                                                                                 : cBegun;
                // A look the busy window does not answer in time is no
                // departure; one it never answers is.
                if (!ReadControls(hDlg, &state)) {
                    return false;
                }
                cBegun = cBegunBefore;
                bLeft = !condition(state);
                return bLeft || cBegun > kStayRefreshes;
            },
            kAppStuckMs, 50);
        if (!app.IsRunning()) {
            return ::testing::AssertionFailure() << "the program ended while " << pszWhat;
        }
        if (bLeft) {
            return ::testing::AssertionFailure()
                   << "no longer " << pszWhat << " with " << cBegun
                   << " refreshes begun; the window: " << state.Describe();
        }
        if (!bDone) {
            return ::testing::AssertionFailure()
                   << cBegun << " refreshes begun in " << kAppStuckMs / 1000 << " s while "
                   << pszWhat << "; the program looks stuck";
        }
        return ::testing::AssertionSuccess();
    }

    // Clicks a box of the program and waits until its set request reached
    // the stand-in; *plStatus is what the stand-in completed it with.
    ::testing::AssertionResult ClickAndWaitForSet(HWND hBox, LONG* plStatus) {
        ULONG ulMark = 0;
        if (!sim.NextSequence(&ulMark)) {
            return ::testing::AssertionFailure() << "no log mark: " << sim.LastError();
        }
        if (!SendWithin(hBox, BM_CLICK, 0, 0, nullptr, kAppStuckMs)) {
            return ::testing::AssertionFailure() << "the click was not taken";
        }
        std::vector<SimLogEntry> entries;
        const bool bSent = WaitUntil(
            [&] {
                if (!sim.ReadLog(&entries, ulMark)) {
                    return false;
                }
                for (const SimLogEntry& entry : entries) {
                    if (entry.ulKind == SIM_KIND_REQUEST &&
                        (entry.ulCode == IOCTL_SET_EFFECT_SETTINGS ||
                         entry.ulCode == IOCTL_SET_ENDPOINT_SETTINGS)) {
                        *plStatus = entry.lStatus;
                        return true;
                    }
                }
                return false;
            },
            kAppStuckMs, 20);
        return bSent ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure()
                           << "the click sent no record in " << kAppStuckMs / 1000
                           << " s; the program looks stuck";
    }
};

const ULONG kVersions[] = {1, DRIVER_VERSION_2};

} // namespace

TEST_F(AppFaultTest, VanishedDriverGreysAndItsReturnShowsItsValues) {
    for (ULONG ulVersion : kVersions) {
        SCOPED_TRACE(testing::Message() << "driver version " << ulVersion);
        ASSERT_NO_FATAL_FAILURE(Launch(ulVersion));

        ASSERT_TRUE(sim.Vanish());
        ASSERT_TRUE(Shows(Greyed(), "greyed controls"));
        // With the capability device back first, each refresh shows in the
        // log and still finds no control device.
        ASSERT_TRUE(sim.SetInterfacesPresent(SIM_INTERFACE_PLATFORM));
        ASSERT_TRUE(Stays(Greyed(), "greyed with the control device gone"));

        // What the driver holds while it is away is what shows when it is back.
        ASSERT_TRUE(sim.SetLevel(5));
        ASSERT_TRUE(sim.SetJack(1));
        ASSERT_TRUE(sim.Appear());
        ASSERT_TRUE(Shows(
            [](const ControlState& s) {
                return s.AllEnabled() && s.valueText == "5" && s.position == 5 &&
                       s.spatialText == "Virelo Headphone";
            },
            "the driver's level 5 and headphones, enabled"));

        DWORD dwExitCode = STILL_ACTIVE;
        EXPECT_TRUE(app.Close(kAppStuckMs, &dwExitCode));
        EXPECT_EQ(dwExitCode, 0u);
        ASSERT_TRUE(sim.Reset());
    }
}

TEST_F(AppFaultTest, FailingOrShortAnswersGreyOrKeepTheWindowAndItRecovers) {
    const struct {
        const char* pszFault;
        std::function<bool(CSimClient&)> apply;
        std::function<bool(CSimClient&)> undo;
        bool bGreys;
        bool bLevelReadBack; // the level word still arrives while the fault lasts
    } kFaults[] = {
        {"gets fail", [](CSimClient& s) { return s.FailGets(kStatusUnsuccessful); },
         [](CSimClient& s) { return s.FailGets(0); }, true, false},
        {"gets not ready", [](CSimClient& s) { return s.FailGets(kStatusDeviceNotReady); },
         [](CSimClient& s) { return s.FailGets(0); }, true, false},
        {"empty gets", [](CSimClient& s) { return s.SetGetByteCount(0); },
         [](CSimClient& s) { return s.SetGetByteCount(SIM_BYTE_COUNT_FULL); }, true, false},
        {"flags query fails",
         [](CSimClient& s) { return s.FailPlatformFlags(kStatusAccessDenied); },
         [](CSimClient& s) { return s.SetPlatformFlags(VIRELO_FLAG_HOME_THEATER); }, true, false},
        {"no effect tier", [](CSimClient& s) { return s.SetPlatformFlags(0); },
         [](CSimClient& s) { return s.SetPlatformFlags(VIRELO_FLAG_SOUND_ROOM); }, true, false},
        // The version of the last successful query goes on being used.
        {"version query fails", [](CSimClient& s) { return s.FailVersion(kStatusUnsuccessful); },
         nullptr, false, true},
        // 40 bytes count as a read; the level word lies beyond them.
        {"short gets", [](CSimClient& s) { return s.SetGetByteCount(40); },
         [](CSimClient& s) { return s.SetGetByteCount(SIM_BYTE_COUNT_FULL); }, false, false},
    };

    for (ULONG ulVersion : kVersions) {
        SCOPED_TRACE(testing::Message() << "driver version " << ulVersion);
        ASSERT_NO_FATAL_FAILURE(Launch(ulVersion));
        std::string shown = "3";
        LONG lLevel = 0;
        for (const auto& fault : kFaults) {
            SCOPED_TRACE(fault.pszFault);
            lLevel = (lLevel + 1) % 7;
            const std::string level = std::to_string(lLevel);
            ASSERT_TRUE(fault.apply(sim)) << sim.LastError();
            if (fault.bGreys) {
                ASSERT_TRUE(Shows(Greyed(), "greyed controls"));
                ASSERT_TRUE(sim.SetLevel(lLevel));
                ASSERT_TRUE(Stays(Greyed(), "greyed while the fault lasts"));
            } else {
                ASSERT_TRUE(sim.SetLevel(lLevel));
                if (fault.bLevelReadBack) {
                    ASSERT_TRUE(Shows(Live(level), "the new level, enabled"));
                    shown = level;
                }
                ASSERT_TRUE(Stays(Live(shown), "enabled with the level shown"));
            }
            if (fault.undo) {
                ASSERT_TRUE(fault.undo(sim)) << sim.LastError();
            } else {
                ASSERT_TRUE(sim.SetVersion(ulVersion));
            }
            ASSERT_TRUE(Shows(Live(level), "the driver's level, enabled again"));
            shown = level;
        }
        DWORD dwExitCode = STILL_ACTIVE;
        EXPECT_TRUE(app.Close(kAppStuckMs, &dwExitCode));
        EXPECT_EQ(dwExitCode, 0u);
        ASSERT_TRUE(sim.Reset());
    }
}

TEST_F(AppFaultTest, ChangeTheDriverRefusesIsUndoneByThePoll) {
    const Condition ticked = [](const ControlState& s) {
        return s.AllEnabled() && s.naturalBassCheck == BST_CHECKED;
    };
    const Condition cleared = [](const ControlState& s) {
        return s.AllEnabled() && s.naturalBassCheck == BST_UNCHECKED;
    };
    for (ULONG ulVersion : kVersions) {
        SCOPED_TRACE(testing::Message() << "driver version " << ulVersion);
        ASSERT_NO_FATAL_FAILURE(Launch(ulVersion));
        HWND hNaturalBass = GetDlgItem(hDlg, IDC_NATURAL_BASS);
        ASSERT_EQ(DriverRecord(ulVersion).ulNaturalBassEnable, 1u);
        ASSERT_TRUE(Shows(ticked, "Natural Bass ticked, as the driver holds it"));

        // Refused: once the set has failed, the poll shows the driver's tick.
        ASSERT_TRUE(sim.FailSets(kStatusUnsuccessful));
        LONG lStatus = 0;
        ASSERT_TRUE(ClickAndWaitForSet(hNaturalBass, &lStatus));
        EXPECT_EQ(lStatus, kStatusUnsuccessful);
        ASSERT_TRUE(Shows(ticked, "the driver's tick back after the refused change"));
        ASSERT_TRUE(Stays(ticked, "ticked as the driver holds it"));
        EXPECT_EQ(DriverRecord(ulVersion).ulNaturalBassEnable, 1u);

        // Taken: the box keeps the click, and the driver holds it.
        ASSERT_TRUE(sim.FailSets(0));
        ASSERT_TRUE(ClickAndWaitForSet(hNaturalBass, &lStatus));
        EXPECT_EQ(lStatus, 0);
        EXPECT_EQ(DriverRecord(ulVersion).ulNaturalBassEnable, 0u);
        ASSERT_TRUE(Shows(cleared, "Natural Bass cleared"));
        ASSERT_TRUE(Stays(cleared, "cleared as the driver now holds it"));

        DWORD dwExitCode = STILL_ACTIVE;
        EXPECT_TRUE(app.Close(kAppStuckMs, &dwExitCode));
        EXPECT_EQ(dwExitCode, 0u);
        ASSERT_TRUE(sim.Reset());
    }
}

int main(int argc, char** argv) {
    // The exe under test comes as the one argument left after GoogleTest's own.
    // With this main defined, the linker leaves gtest_main's out of the exe.
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s [gtest options] PATH-TO-Tandrel64.exe\n", argv[0]);
        return 2;
    }
    WatchedAppTest::s_pszAppPath = argv[1];
    return RUN_ALL_TESTS();
}
