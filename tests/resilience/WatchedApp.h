// The fixture of the tests that run the real Tandrel64.exe against the
// stand-in and watch its window from outside.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include "AppProcess.h"
#include "SimClient.h"
#include "resource.h"

class WatchedAppTest : public ::testing::Test {
public:
    // The exe under test; main sets it from the command line.
    static inline const char* s_pszAppPath = nullptr;

protected:
    CSimClient sim;
    CAppProcess app;
    HWND hDlg = nullptr;

    void SetUp() override {
        ASSERT_NE(s_pszAppPath, nullptr);
        ASSERT_TRUE(sim.Connect()) << "the stand-in does not answer (error " << sim.LastError()
                                   << "); the test environment installs it";
        ASSERT_TRUE(sim.Reset()) << sim.LastError();
    }

    // A program a test left open is closed as a user would; it must end well.
    void TearDown() override {
        if (app.Process() != nullptr) {
            DWORD dwExitCode = STILL_ACTIVE;
            EXPECT_TRUE(app.Close(kAppStuckMs, &dwExitCode)) << "the program did not close";
            EXPECT_EQ(dwExitCode, 0u);
        }
        sim.Reset();
    }

    // Starts the program against a driver of this version and waits for its window.
    void LaunchAgainst(ULONG ulVersion) {
        ASSERT_TRUE(sim.SetVersion(ulVersion)) << sim.LastError();
        DWORD dwError = 0;
        ASSERT_TRUE(app.Launch(s_pszAppPath, &dwError))
            << s_pszAppPath << " does not start, error " << dwError;
        hDlg = app.WaitForDialog(IDC_BASS_BOOST_VALUE, kAppStuckMs);
        ASSERT_NE(hDlg, nullptr) << "no settings window";
    }

    // The window comes to show the condition. How soon is the benchmarks'
    // business; here only a program that never does fails.
    template <class Condition>
    ::testing::AssertionResult Shows(Condition condition, const char* pszWhat) {
        ControlState state;
        const bool bShown = WaitUntil(
            [&] { return !app.IsRunning() || (ReadControls(hDlg, &state) && condition(state)); },
            kAppStuckMs, 25);
        if (!app.IsRunning()) {
            return ::testing::AssertionFailure() << "the program ended, waiting for " << pszWhat;
        }
        if (!bShown) {
            return ::testing::AssertionFailure()
                   << pszWhat << " not shown in " << kAppStuckMs / 1000
                   << " s; the program looks stuck; the window: " << state.Describe();
        }
        return ::testing::AssertionSuccess();
    }

    // The record the stand-in holds where the program's requests go.
    EFFECT_SETTINGS DriverRecord(ULONG ulVersion) {
        SimRecord record = {};
        EXPECT_TRUE(sim.GetRecord(&record, ulVersion == DRIVER_VERSION_2 ? SIM_TARGET_LAST_GET
                                                                         : SIM_TARGET_PLAIN))
            << sim.LastError();
        return record.Settings;
    }
};
