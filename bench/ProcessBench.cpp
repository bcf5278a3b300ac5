// Start-up (its time and the private bytes it leaves), idle cost and size of
// the real Tandrel64.exe, watched from this process as a user would see it.
#include "Bench.h"

#include <windows.h>

#include <stdio.h>

#include "AppProcess.h"
#include "ProcessProbe.h"
#include "SimClient.h"
#include "resource.h"

namespace {

// Applied twice in a row, once to the wait for the dialog and once to the wait for its text, so a
// launch that hangs can take up to 30 s before it is given up.
const DWORD kWindowTimeoutMs = 15000;
// Must stay well under the 500 ms before the program's first poll, or the memory reading would
// include the work of that poll.
const DWORD kSettleMs = 200;

// Launches the program and waits until its window shows a first refresh:
// the level text, which the template leaves empty, is filled in. Returns
// the microseconds from just before the launch, or a negative value.
double TimeToFirstRefresh(CAppProcess& app, const std::string& exePath, std::string* pError,
                          double* pdWindowMicroseconds = nullptr) {
    // Read before the launch, so process creation and loading count in both figures taken from it.
    const double dStart = NowMicroseconds();
    DWORD dwError = 0;
    if (!app.Launch(exePath, &dwError)) {
        *pError = Format("%s does not start (error %lu)", exePath.c_str(), dwError);
        return -1.0;
    }
    HWND hDlg = app.WaitForDialog(IDC_BASS_BOOST_VALUE, kWindowTimeoutMs);
    if (hDlg == nullptr) {
        *pError = Format("%s shows no window", exePath.c_str());
        return -1.0;
    }
    if (pdWindowMicroseconds != nullptr) {
        *pdWindowMicroseconds = NowMicroseconds() - dStart;
    }
    // The level text doubles as the signal: it is empty in the template, so any text in a visible
    // window means the first refresh has been written.
    HWND hValue = GetDlgItem(hDlg, IDC_BASS_BOOST_VALUE);
    std::string text;
    const bool bShown = WaitUntil(
        [&] { return IsWindowVisible(hDlg) && ReadText(hValue, &text, 1000) && !text.empty(); },
        kWindowTimeoutMs, 1);
    // The clock is read as soon as the wait ends, before its outcome is looked at; on a timeout
    // the value is dropped in favour of -1.
    const double dElapsed = NowMicroseconds() - dStart;
    if (!bShown) {
        *pError = Format("%s shows no refresh", exePath.c_str());
        return -1.0;
    }
    return dElapsed;
}

// Kernel plus user time in units of 100 ns. A failed query gives 0, which looks the same as a
// process that used no time, so the result serves only as a second figure beside the one from the
// process list.
ULONGLONG CpuTime100ns(HANDLE hProcess) {
    FILETIME ftCreation, ftExit, ftKernel, ftUser;
    if (!GetProcessTimes(hProcess, &ftCreation, &ftExit, &ftKernel, &ftUser)) {
        return 0;
    }
    // FILETIME is two 32-bit halves. The high one is widened before the shift, since shifting a
    // 32-bit value by 32 is undefined; high 1 and low 0 give 4294967296 units, about 429.5 s.
    auto value = [](const FILETIME& ft) {
        return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    return value(ftKernel) + value(ftUser);
}

} // namespace

// Launches the three programs in turn, round after round, and compares medians, so that one slow
// launch or a drift in machine load does not decide the result. A single failed launch, close or
// memory reading drops the whole measurement rather than leaving the sides with unequal sample
// counts.
void RunStartup(const BenchOptions& options, CReport* pReport) {
    CSimClient sim;
    if (!sim.Connect() || !sim.Reset()) {
        pReport->Skipped("startup", "the stand-in does not answer");
        return;
    }
    // kSides comes last, so it equals the number of sides and sizes the arrays below; a new side
    // goes before it and needs a path in the same position.
    enum Side { kApp, kMinimal, kFloor, kSides };
    const std::string paths[kSides] = {options.appPath, options.floorDialogPath,
                                       options.floorStartupPath};
    std::vector<double> shown[kSides];
    std::vector<double> window[kSides];
    std::vector<double> privateKiB[kSides];
    // Points at a string literal set by MeasureFootprint, so it stays valid after the footprint of
    // that launch is gone. It keeps the source named by the last measured launch.
    const char* pszPrivateFrom = "";
    // One unmeasured round first, so no side pays for a cold disk cache.
    for (int i = -1; i < options.cStartupRuns; ++i) {
        for (int iTurn = 0; iTurn < kSides; ++iTurn) {
            // Rotates who goes first: round -1 runs sides 2, 0, 1, round 0 runs 0, 1, 2 and round
            // 1 runs 1, 2, 0. Adding 3 keeps the left operand from going negative in round -1,
            // where % would give a negative index.
            const int iSide = (i + 3 + iTurn) % kSides;
            CAppProcess process;
            std::string error;
            double dWindow = 0.0;
            const double dElapsed = TimeToFirstRefresh(process, paths[iSide], &error, &dWindow);
            // Private bytes once start-up is over: past the first refresh and
            // short of the program's first poll, 500 ms after it.
            Footprint footprint;
            // The footprint has to be read while the process still runs, so this comes before
            // Close.
            if (dElapsed >= 0.0) {
                Sleep(kSettleMs);
                MeasureFootprint(process.Process(), process.Id(), &footprint);
            }
            // Close is called even when the refresh never came, so that a program left half
            // started does not run on into the next launch.
            DWORD dwExitCode = 0;
            const bool bClosed = process.Close(10000, &dwExitCode);
            // The order of the tests matters: the error text is filled only when the elapsed time
            // is negative, so that case is reported first.
            if (dElapsed < 0.0 || !bClosed || footprint.cbPrivate == 0) {
                pReport->Skipped("startup", dElapsed < 0.0 ? error
                                            : !bClosed     ? "a program did not close"
                                                           : "no private bytes read");
                return;
            }
            // Round -1 has warmed the cache by now and its numbers are thrown away. Times go from
            // microseconds to milliseconds, so 250000 is stored as 250.
            if (i >= 0) {
                shown[iSide].push_back(dElapsed / 1000.0);
                window[iSide].push_back(dWindow / 1000.0);
                privateKiB[iSide].push_back(static_cast<double>(footprint.cbPrivate) / 1024.0);
                pszPrivateFrom = footprint.pszPrivateFrom;
            }
        }
    }
    pReport->Ratio("startup", "Tandrel64.exe to first refresh shown", Median(shown[kApp]),
                   "start-up's steps done plainly", Median(shown[kFloor]), "ms", 1.2,
                   Format("median of %d launches each, the three in turn, from CreateProcess to "
                          "the level text seen from outside",
                          options.cStartupRuns));
    pReport->InfoRatio("startup", "Tandrel64.exe", Median(shown[kApp]),
                       "minimal dialog to its text shown", Median(shown[kMinimal]), "ms");
    // Each median is taken over its own list, so the window time and the refresh time may stem
    // from different launches, and their difference is only a rough split.
    pReport->Info("startup",
                  Format("within it: the window appeared after %.1f ms (the minimal "
                         "dialog's after %.1f ms, the floor's after %.1f ms); the rest "
                         "is the controller's set-up and the first refresh",
                         Median(window[kApp]), Median(window[kMinimal]), Median(window[kFloor])));
    pReport->Ratio("private", "Tandrel64.exe after start-up", Median(privateKiB[kApp]),
                   "start-up's steps done plainly", Median(privateKiB[kFloor]), "KiB", 1.2,
                   Format("median of %d launches each, %lu ms after the first refresh was seen; "
                          "%s",
                          options.cStartupRuns, static_cast<unsigned long>(kSettleMs),
                          pszPrivateFrom));
    pReport->InfoRatio("private", "Tandrel64.exe", Median(privateKiB[kApp]), "minimal dialog",
                       Median(privateKiB[kMinimal]), "KiB");
    sim.Reset();
}

// Lets the program poll undisturbed for the chosen time and takes the difference of its CPU time
// before and after. The process list gives the figure that counts; GetProcessTimes is shown beside
// it for comparison.
void RunIdle(const BenchOptions& options, CReport* pReport) {
    CSimClient sim;
    if (!sim.Connect() || !sim.Reset()) {
        pReport->Skipped("idle", "the stand-in does not answer");
        return;
    }
    CAppProcess process;
    std::string error;
    if (TimeToFirstRefresh(process, options.appPath, &error) < 0.0) {
        pReport->Skipped("idle", error);
        return;
    }
    Sleep(1000); // past start-up's own work
    // Marks the place in the request log where the idle period begins, so the refreshes made
    // during start-up are not counted.
    ULONG ulFirst = 0;
    sim.NextSequence(&ulFirst);
    ULONGLONG ullListBefore = 0;
    ULONGLONG ullListAfter = 0;
    // The CPU readings enclose the sleep on both sides, and the wall clock is read last, so the
    // short cost of the closing readings falls inside the measured span.
    const bool bListBefore = ProcessCpuTime(process.Id(), &ullListBefore);
    const ULONGLONG ullTimesBefore = CpuTime100ns(process.Process());
    const double dStart = NowMicroseconds();
    Sleep(options.dwIdleSeconds * 1000);
    const bool bListAfter = ProcessCpuTime(process.Id(), &ullListAfter);
    const ULONGLONG ullTimesAfter = CpuTime100ns(process.Process());
    const double dWallSeconds = (NowMicroseconds() - dStart) / 1e6;
    std::vector<SimLogEntry> gets;
    sim.ReadRequests(IOCTL_GET_EFFECT_SETTINGS, &gets, ulFirst);
    const size_t cRefreshes = gets.size();
    // Asked before Close, since afterwards even a healthy program would have ended. The exit code
    // starts at 1, so a Close that leaves it unset counts as a failure.
    const bool bRunning = process.IsRunning();
    DWORD dwExitCode = 1;
    process.Close(10000, &dwExitCode);
    sim.Reset();
    if (!bRunning || dwExitCode != 0 || !bListBefore || !bListAfter) {
        pReport->Skipped("idle", Format("the program ended or exited with %lu, or its CPU time "
                                        "could not be read",
                                        dwExitCode));
        return;
    }
    // 1e7 units of 100 ns make a second: a difference of 1500000 is 0.15 s, which over 10 s of
    // wall time is 1.5 % of one core.
    const double dCpuSeconds = static_cast<double>(ullListAfter - ullListBefore) / 1e7;
    const double dTimesSeconds = static_cast<double>(ullTimesAfter - ullTimesBefore) / 1e7;
    pReport->Info("idle", Format("Tandrel64.exe used %.3f s of CPU in %.1f s of polling: %.3f %% "
                                 "of one core, %llu refreshes; no target set",
                                 dCpuSeconds, dWallSeconds, 100.0 * dCpuSeconds / dWallSeconds,
                                 static_cast<unsigned long long>(cRefreshes)));
    pReport->Info("idle", Format("  from the system's process list (the program's threads only, "
                                 "not Wine's server or the driver host); GetProcessTimes from "
                                 "outside answered %.3f s",
                                 dTimesSeconds));
}

void RunSize(const BenchOptions& options, CReport* pReport) {
    const std::string path = WindowsPath(options.appPath.c_str());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        pReport->Skipped("size",
                         Format("cannot read %s (error %lu)", path.c_str(), GetLastError()));
        return;
    }
    const ULONGLONG cb = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The limit is inclusive: 307200 bytes pass and 307201 fail, though both print as 300.0 KiB,
    // which is why the exact byte count is shown too.
    pReport->Check("size",
                   Format("Tandrel64.exe %llu bytes (%.1f KiB), target at most 300 KiB", cb,
                          static_cast<double>(cb) / 1024.0),
                   cb <= 300 * 1024);
}
