// A long run of the real Tandrel64.exe against a version 2 stand-in: polling
// all along, headphones plugged in and pulled out, the user clicking both
// boxes and moving the slider. Every change must reach the window or the
// driver, and the program must hold no more handles, GDI objects or private
// bytes at the end than after its first cycles.
//
//   resilience_soak_tests [gtest options] PATH-TO-Tandrel64.exe [--soak-seconds=N]
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProcessProbe.h"
#include "WatchedApp.h"

namespace {

DWORD g_dwSoakSeconds = 25;

const int kBaselineCycles = 3; // cycles before the baseline is taken
const int kWindowCycles = 3;   // cycles whose lowest figures are compared

struct Sample {
    DWORD dwHandles;
    DWORD dwGdi;
    DWORD dwUser;
    SIZE_T cbPrivate;
};

class SoakTest : public WatchedAppTest {
protected:
    // Waits until the driver's record differs from the one given.
    ::testing::AssertionResult DriverChanges(const EFFECT_SETTINGS& before, EFFECT_SETTINGS* pAfter,
                                             const char* pszWhat) {
        const bool bChanged = WaitUntil(
            [&] {
                *pAfter = DriverRecord(DRIVER_VERSION_2);
                return memcmp(pAfter, &before, sizeof(before)) != 0;
            },
            kAppStuckMs, 20);
        return bChanged ? ::testing::AssertionSuccess()
                        : ::testing::AssertionFailure() << pszWhat << " never reached the driver";
    }

    // The lowest of a few quick looks: a refresh in progress holds a device
    // handle and a second logo for a moment.
    bool TakeSample(Sample* pSample) {
        Sample low = {MAXDWORD, MAXDWORD, MAXDWORD, static_cast<SIZE_T>(-1)};
        for (int i = 0; i < 3; ++i) {
            Footprint f;
            if (!MeasureFootprint(app.Process(), app.Id(), &f)) {
                return false;
            }
            low.dwHandles = std::min(low.dwHandles, f.dwHandles);
            low.dwGdi = std::min(low.dwGdi, f.dwGdiObjects);
            low.dwUser = std::min(low.dwUser, f.dwUserObjects);
            low.cbPrivate = std::min(low.cbPrivate, f.cbPrivate);
            Sleep(40);
        }
        *pSample = low;
        return true;
    }

    // One cycle of what a user does: plug or unplug, click both boxes,
    // move the slider one step; each change checked where it must land.
    ::testing::AssertionResult Cycle(int iCycle) {
        const ULONG ulJack = iCycle % 2 == 0 ? 1 : 0;
        if (!sim.SetJack(ulJack)) {
            return ::testing::AssertionFailure() << "SetJack: " << sim.LastError();
        }
        auto label = [ulJack](const ControlState& s) {
            return s.AllEnabled() &&
                   s.spatialText == (ulJack != 0 ? "Virelo Headphone" : "Vadev Erudu Rodorozo");
        };
        ::testing::AssertionResult shown = Shows(label, "the label of the jack");
        if (!shown) {
            return shown;
        }

        // The spatial box drives the words of the mode the window shows;
        // every other word goes back as the driver had it.
        EFFECT_SETTINGS before = DriverRecord(DRIVER_VERSION_2);
        EFFECT_SETTINGS after;
        if (!SendWithin(GetDlgItem(hDlg, IDC_SPATIAL), BM_CLICK, 0, 0, nullptr, kAppStuckMs)) {
            return ::testing::AssertionFailure() << "the spatial click was not taken";
        }
        ::testing::AssertionResult changed = DriverChanges(before, &after, "the spatial click");
        if (!changed) {
            return changed;
        }
        EFFECT_SETTINGS expected = before;
        if (ulJack != 0) {
            const ULONG ulOn = before.ulHeadphoneEnable != 0 ? 0 : 1;
            expected.ulHeadphoneEnable = expected.ulHeadphoneCompanion1 =
                expected.ulHeadphoneCompanion2 = ulOn;
        } else {
            expected.ulSseEnable = before.ulSseEnable != 0 ? 0 : 1;
        }
        if (memcmp(&after, &expected, sizeof(expected)) != 0) {
            return ::testing::AssertionFailure() << "the spatial click changed other words";
        }

        before = after;
        if (!SendWithin(GetDlgItem(hDlg, IDC_NATURAL_BASS), BM_CLICK, 0, 0, nullptr, kAppStuckMs)) {
            return ::testing::AssertionFailure() << "the Natural Bass click was not taken";
        }
        changed = DriverChanges(before, &after, "the Natural Bass click");
        if (!changed) {
            return changed;
        }
        expected = before;
        expected.ulNaturalBassEnable = before.ulNaturalBassEnable != 0 ? 0 : 1;
        if (memcmp(&after, &expected, sizeof(expected)) != 0) {
            return ::testing::AssertionFailure() << "the Natural Bass click changed other words";
        }

        // One step of the slider by key, up or down so it stays in 0..6.
        before = after;
        const LONG lLevel = static_cast<LONG>(before.ulBassBoostLevel);
        const LONG lNext = lLevel < 6 ? lLevel + 1 : lLevel - 1;
        HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
        const WPARAM vk = lNext > lLevel ? VK_RIGHT : VK_LEFT;
        PostMessageA(hSlider, WM_KEYDOWN, vk, 1);
        PostMessageA(hSlider, WM_KEYUP, vk, 0xC0000001);
        changed = DriverChanges(before, &after, "the slider step");
        if (!changed) {
            return changed;
        }
        expected = before;
        expected.ulBassBoostLevel = static_cast<ULONG>(lNext);
        if (memcmp(&after, &expected, sizeof(expected)) != 0) {
            return ::testing::AssertionFailure()
                   << "the slider step from " << lLevel << " gave level "
                   << static_cast<LONG>(after.ulBassBoostLevel) << " or changed other words";
        }
        auto levelShown = [lNext](const ControlState& s) {
            return s.AllEnabled() && s.valueText == std::to_string(lNext) && s.position == lNext;
        };
        return Shows(levelShown, "the slider's new level");
    }
};

} // namespace

TEST_F(SoakTest, PollingPlugChangesAndClicksHoldSteady) {
    printf("soak of %lu s (--soak-seconds=N)\n", static_cast<unsigned long>(g_dwSoakSeconds));
    ASSERT_NO_FATAL_FAILURE(LaunchAgainst(DRIVER_VERSION_2));

    const ULONGLONG ullStart = GetTickCount64();
    const ULONGLONG ullEnd = ullStart + g_dwSoakSeconds * 1000ull;
    ULONGLONG ullNextReport = ullStart + 60000;
    std::vector<Sample> samples;
    int iCycle = 0;
    for (; iCycle < kBaselineCycles + kWindowCycles || GetTickCount64() < ullEnd; ++iCycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << iCycle);
        ASSERT_TRUE(Cycle(iCycle));
        Sample sample;
        ASSERT_TRUE(TakeSample(&sample)) << "the program's figures could not be read";
        samples.push_back(sample);
        if (GetTickCount64() >= ullNextReport) {
            printf("%llu s, cycle %d: handles %lu, GDI %lu, USER %lu, private %llu\n",
                   (GetTickCount64() - ullStart) / 1000, iCycle,
                   static_cast<unsigned long>(sample.dwHandles),
                   static_cast<unsigned long>(sample.dwGdi),
                   static_cast<unsigned long>(sample.dwUser),
                   static_cast<unsigned long long>(sample.cbPrivate));
            fflush(stdout);
            ullNextReport += 60000;
        }
    }

    // The lowest figures of the cycles after warming up, against the lowest
    // of the last cycles.
    auto lowest = [&](size_t first, size_t count) {
        Sample low = samples[first];
        for (size_t i = first; i < first + count; ++i) {
            low.dwHandles = std::min(low.dwHandles, samples[i].dwHandles);
            low.dwGdi = std::min(low.dwGdi, samples[i].dwGdi);
            low.dwUser = std::min(low.dwUser, samples[i].dwUser);
            low.cbPrivate = std::min(low.cbPrivate, samples[i].cbPrivate);
        }
        return low;
    };
    const Sample base = lowest(kBaselineCycles, kWindowCycles);
    const Sample end = lowest(samples.size() - kWindowCycles, kWindowCycles);
    const long long cbGrowth =
        static_cast<long long>(end.cbPrivate) - static_cast<long long>(base.cbPrivate);
    printf("%d cycles in %llu s; after %d cycles: handles %lu, GDI %lu, USER %lu, private %llu; "
           "at the end: handles %lu, GDI %lu, USER %lu, private %llu (%+lld bytes)\n",
           iCycle, (GetTickCount64() - ullStart) / 1000, kBaselineCycles,
           static_cast<unsigned long>(base.dwHandles), static_cast<unsigned long>(base.dwGdi),
           static_cast<unsigned long>(base.dwUser), static_cast<unsigned long long>(base.cbPrivate),
           static_cast<unsigned long>(end.dwHandles), static_cast<unsigned long>(end.dwGdi),
           static_cast<unsigned long>(end.dwUser), static_cast<unsigned long long>(end.cbPrivate),
           cbGrowth);
    EXPECT_LE(end.dwHandles, base.dwHandles);
    EXPECT_LE(end.dwGdi, base.dwGdi);
    EXPECT_LE(end.dwUser, base.dwUser);
    EXPECT_LT(cbGrowth, 64 * 1024);

    DWORD dwExitCode = STILL_ACTIVE;
    EXPECT_TRUE(app.Close(kAppStuckMs, &dwExitCode));
    EXPECT_EQ(dwExitCode, 0u);
}

int main(int argc, char** argv) {
    // The exe under test, and optionally the soak's length, after GoogleTest's
    // own arguments. With this main defined, gtest_main's stays out.
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--soak-seconds=", 15) == 0) {
            g_dwSoakSeconds = static_cast<DWORD>(strtoul(argv[i] + 15, nullptr, 10));
        } else if (WatchedAppTest::s_pszAppPath == nullptr) {
            WatchedAppTest::s_pszAppPath = argv[i];
        } else {
            WatchedAppTest::s_pszAppPath = nullptr;
            break;
        }
    }
    if (WatchedAppTest::s_pszAppPath == nullptr) {
        fprintf(stderr, "usage: %s [gtest options] PATH-TO-Tandrel64.exe [--soak-seconds=N]\n",
                argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
