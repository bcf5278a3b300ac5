// The benchmarks of the settings program, each beside its floor in the same
// run. The exe is named Tandrel64.exe like the program (see CMakeLists.txt).
// Usage:
//   Tandrel64 --app Tandrel64.exe --floor-dialog bench_dialog.exe
//             --floor-startup bench_startup_floor.exe
//             [--only refresh|click|footprint|startup|idle|size] [--idle-seconds N]
// Exit code 0 when every figure meets its target, 1 when one does not (a
// regression: each target is set against the least that the figure's
// steps cost when done plainly), 2 for a command line it cannot read.
#include "Bench.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Set before main: a function-local static would take a lock on first use,
// and the threads library would open handles in the middle of a measurement.
const double g_dTicksPerMicrosecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // The counter's frequency is in ticks per second. At 10,000,000 this gives 10 ticks per
    // microsecond, so two readings 50 ticks apart differ by 5 us.
    return static_cast<double>(frequency.QuadPart) / 1e6;
}();

} // namespace

double NowMicroseconds() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / g_dTicksPerMicrosecond;
}

// Takes its own copy, so sorting leaves the caller's samples in order. {4, 1, 3} gives 3; {4, 1,
// 3, 2} gives (2 + 3) / 2 = 2.5. An empty set gives 0, which Ratio fails when it arrives as the
// floor.
double Median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 != 0 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

std::string Format(const char* pszFormat, ...) {
    char szText[1024];
    va_list args;
    va_start(args, pszFormat);
    // Text beyond 1023 characters is cut off; vsnprintf still ends it with a null.
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    return szText;
}

void CReport::Ratio(const char* pszName, const char* pszWhat, double dMeasured,
                    const char* pszFloor, double dFloor, const char* pszUnit, double dTarget,
                    const std::string& detail) {
    // A floor of 0 cannot be divided by, so it fails the figure whatever was measured. Otherwise
    // the target itself still passes: 110 us over a floor of 100 us is 1.10, within a target of
    // 1.15.
    const double dRatio = dFloor > 0.0 ? dMeasured / dFloor : 0.0;
    const bool bPass = dFloor > 0.0 && dRatio <= dTarget;
    m_cFailed += bPass ? 0 : 1;
    printf("%-10s %s %.1f %s, %s %.1f %s: ratio %.3f, target <= %.2f: %s\n", pszName, pszWhat,
           dMeasured, pszUnit, pszFloor, dFloor, pszUnit, dRatio, dTarget, bPass ? "PASS" : "FAIL");
    if (!detail.empty()) {
        printf("%-10s   %s\n", "", detail.c_str());
    }
    // Flushed line by line, so that finished figures are already out if a later one hangs or
    // crashes, even with the output sent to a file.
    fflush(stdout);
}

void CReport::InfoRatio(const char* pszName, const char* pszWhat, double dMeasured,
                        const char* pszFloor, double dFloor, const char* pszUnit) {
    printf("%-10s   for information: %s %.1f %s, %s %.1f %s: ratio %.3f\n", pszName, pszWhat,
           dMeasured, pszUnit, pszFloor, dFloor, pszUnit, dFloor > 0.0 ? dMeasured / dFloor : 0.0);
    fflush(stdout);
}

void CReport::Check(const char* pszName, const std::string& text, bool bPass) {
    m_cFailed += bPass ? 0 : 1;
    printf("%-10s %s: %s\n", pszName, text.c_str(), bPass ? "PASS" : "FAIL");
    fflush(stdout);
}

void CReport::Info(const char* pszName, const std::string& text) {
    printf("%-10s %s\n", pszName, text.c_str());
    fflush(stdout);
}

void CReport::Skipped(const char* pszName, const std::string& reason) {
    // A figure that could not be measured counts as missed; otherwise a run that measured nothing
    // could still exit with 0.
    ++m_cFailed;
    printf("%-10s not measured: %s: FAIL\n", pszName, reason.c_str());
    fflush(stdout);
}

namespace {

void PrintMachine() {
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    using WineGetVersion = const char*(CDECL*)();
    // Wine's ntdll exports this function and Windows' does not, so a null pointer means Windows.
    // The cast goes by way of void* because compilers warn about a direct cast between unrelated
    // function types.
    auto pfnWineVersion = reinterpret_cast<WineGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    // The temporary string lives until the printf call is complete, so its c_str() stays valid for
    // the printing.
    printf("machine    %lu processors, %s\n", static_cast<unsigned long>(si.dwNumberOfProcessors),
           pfnWineVersion != nullptr ? (std::string("Wine ") + pfnWineVersion()).c_str()
                                     : "Windows");
}

bool ParseArguments(int argc, char** argv, BenchOptions* pOptions) {
    // Every option comes with its value.
    for (int i = 1; i < argc; i += 2) {
        const char* pszArg = argv[i];
        // Arguments are read in pairs, so an option at the end without a value makes the whole
        // command line unreadable. An option given twice keeps its last value.
        const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (pszValue == nullptr) {
            return false;
        }
        if (strcmp(pszArg, "--app") == 0) {
            pOptions->appPath = pszValue;
        } else if (strcmp(pszArg, "--floor-dialog") == 0) {
            pOptions->floorDialogPath = pszValue;
        } else if (strcmp(pszArg, "--floor-startup") == 0) {
            pOptions->floorStartupPath = pszValue;
        } else if (strcmp(pszArg, "--only") == 0) {
            pOptions->only = pszValue;
        } else if (strcmp(pszArg, "--idle-seconds") == 0) {
            pOptions->dwIdleSeconds = static_cast<DWORD>(strtoul(pszValue, nullptr, 10));
        } else {
            return false;
        }
    }
    // The three paths are required even when --only picks a figure that does not use them.
    return !pOptions->appPath.empty() && !pOptions->floorDialogPath.empty() &&
           !pOptions->floorStartupPath.empty();
}

} // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    if (!ParseArguments(argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s --app Tandrel64.exe --floor-dialog bench_dialog.exe\n"
                "       --floor-startup bench_startup_floor.exe\n"
                "       [--only refresh|click|footprint|startup|idle|size] [--idle-seconds N]\n",
                argv[0]);
        return 2;
    }
    PrintMachine();
    CReport report;
    auto wanted = [&](const char* pszName) {
        return options.only.empty() || options.only == pszName;
    };
    if (wanted("refresh") || wanted("click")) {
        RunRefreshAndClick(options, &report);
    }
    if (wanted("footprint")) {
        RunFootprint(options, &report);
    }
    if (wanted("startup")) {
        RunStartup(options, &report);
    }
    if (wanted("idle")) {
        RunIdle(options, &report);
    }
    if (wanted("size")) {
        RunSize(options, &report);
    }
    printf("result     %s (%d figure%s missed)\n", report.ExitCode() == 0 ? "PASS" : "FAIL",
           report.Failed(), report.Failed() == 1 ? "" : "s");
    // 1 if a figure was missed or skipped, 0 otherwise; the 2 above is kept for a command line
    // that could not be read.
    return report.ExitCode();
}
