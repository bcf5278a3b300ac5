// Refresh, click and footprint, measured in this process on the settings
// dialog built from the program's own template, against the driver
// stand-in. Each figure's floor is the same driver traffic issued bare.
#include "Bench.h"

#include <windows.h>
#include <winioctl.h>
#include <commctrl.h>
#include <setupapi.h>

#include <stdio.h>

#include <algorithm>

#include "AllocCounter.h"
#include "DriverInterface.h"
#include "EndpointInfo.h"
#include "ProcessProbe.h"
#include "SettingsDlg.h"
#include "SettingsView.h"
#include "SimClient.h"
#include "resource.h"

namespace {

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// The settings dialog and a controller over the stand-in in its defaults
// (version 1, home-theater tier), as start-up leaves them.
class CBenchWindow {
public:
    bool Create(std::string* pError) {
        if (!m_sim.Connect() || !m_sim.Reset()) {
            *pError = Format("the stand-in does not answer (error %lu)", m_sim.LastError());
            return false;
        }
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        m_hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS),
                                    nullptr, SettingsDlgProc, 0);
        if (m_hDlg == nullptr) {
            *pError = Format("no dialog (error %lu)", GetLastError());
            return false;
        }
        ShowWindow(m_hDlg, SW_SHOWNORMAL);
        UpdateWindow(m_hDlg);
        m_pInfo = new CEndpointInfo;
        g_pEndpointInfo = m_pInfo;
        if (!UpdateSettingsView(m_pInfo, m_hDlg)) {
            *pError = "the first refresh failed";
            return false;
        }
        m_pInfo->m_hDlg = m_hDlg;
        PumpMessages();
        return true;
    }

    ~CBenchWindow() {
        // The controller lives on, as in the program; only the window goes.
        g_pEndpointInfo = nullptr;
        if (m_hDlg != nullptr) {
            DestroyWindow(m_hDlg);
        }
        PumpMessages();
        m_sim.Reset();
    }

    CEndpointInfo* Info() const { return m_pInfo; }
    HWND Dialog() const { return m_hDlg; }
    CSimClient& Sim() { return m_sim; }

private:
    CSimClient m_sim;
    HWND m_hDlg = nullptr;
    CEndpointInfo* m_pInfo = nullptr;
};

// The refresh's driver traffic without the program: the capability class
// enumerated and its first member opened, the flags asked, the device
// closed, the control device reopened, the version and the record read.
class CBareDriver {
public:
    ~CBareDriver() {
        if (m_hControl != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hControl);
        }
    }

    bool Refresh() {
        HDEVINFO hSet = SetupDiGetClassDevsA(&GUID_PLATFORM_INTERFACE, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (hSet == INVALID_HANDLE_VALUE) {
            return false;
        }
        HANDLE hCapability = INVALID_HANDLE_VALUE;
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof(data);
        if (SetupDiEnumDeviceInterfaces(hSet, nullptr, &GUID_PLATFORM_INTERFACE, 0, &data)) {
            DWORD cbRequired = 0;
            SetupDiGetDeviceInterfaceDetailA(hSet, &data, nullptr, 0, &cbRequired, nullptr);
            alignas(8) BYTE abDetail[512];
            auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(abDetail);
            pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (cbRequired <= sizeof(abDetail) &&
                SetupDiGetDeviceInterfaceDetailA(hSet, &data, pDetail, cbRequired, nullptr,
                                                 nullptr)) {
                hCapability = CreateFileA(pDetail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
            }
        }
        SetupDiDestroyDeviceInfoList(hSet);
        if (hCapability == INVALID_HANDLE_VALUE) {
            return false;
        }
        ULONG ulFlags = 0;
        DWORD cbReturned = 0;
        const BOOL bFlags = DeviceIoControl(hCapability, IOCTL_GET_PLATFORM_FLAGS, nullptr, 0,
                                            &ulFlags, sizeof(ulFlags), &cbReturned, nullptr);
        CloseHandle(hCapability);

        if (m_hControl != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hControl);
        }
        m_hControl = CreateFileA(VIRELO_CONTROL_PATH_1, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (m_hControl == INVALID_HANDLE_VALUE) {
            return false;
        }
        ULONG ulVersion = 0;
        const BOOL bVersion = DeviceIoControl(m_hControl, IOCTL_GET_DRIVER_VERSION, nullptr, 0,
                                              &ulVersion, sizeof(ulVersion), &cbReturned, nullptr);
        const BOOL bGet = DeviceIoControl(m_hControl, IOCTL_GET_EFFECT_SETTINGS, nullptr, 0,
                                          &m_Settings, sizeof(m_Settings), &cbReturned, nullptr);
        return bFlags && bVersion && bGet && cbReturned == sizeof(m_Settings);
    }

    EFFECT_SETTINGS m_Settings = {};

private:
    HANDLE m_hControl = INVALID_HANDLE_VALUE;
};

// Set requests the stand-in took from sequence ulFirst on.
size_t CountSets(CSimClient& sim, ULONG ulFirst) {
    std::vector<SimLogEntry> sets;
    sim.ReadRequests(IOCTL_SET_EFFECT_SETTINGS, &sets, ulFirst);
    return std::count_if(sets.begin(), sets.end(),
                         [](const SimLogEntry& entry) { return entry.lStatus == 0; });
}

void MeasureRefresh(CBenchWindow& window, const BenchOptions& options, CReport* pReport) {
    CBareDriver bare;
    std::vector<double> refresh;
    std::vector<double> floor;
    bool bAllRan = true;
    for (int i = -20; i < options.cRefreshPairs; ++i) {
        for (int iSide = 0; iSide < 2; ++iSide) {
            // Alternate which side goes first, so neither always finds the
            // other's caches warm.
            const bool bProgram = (iSide == 0) == (i % 2 == 0);
            const double dStart = NowMicroseconds();
            const bool bRan =
                bProgram ? UpdateSettingsView(window.Info(), window.Dialog()) != 0 : bare.Refresh();
            const double dElapsed = NowMicroseconds() - dStart;
            bAllRan = bAllRan && bRan;
            if (i >= 0) {
                (bProgram ? refresh : floor).push_back(dElapsed);
            }
        }
        PumpMessages();
    }
    if (!bAllRan) {
        pReport->Skipped("refresh", "a refresh or a bare sequence failed against the stand-in");
        return;
    }
    pReport->Ratio("refresh", "UpdateSettingsView", Median(refresh), "bare requests", Median(floor),
                   "us", 1.25,
                   Format("median of %d each, alternating; version 1 driver, real dialog",
                          options.cRefreshPairs));

    // Where the difference goes: the window calls a refresh makes, each
    // repeated alone on the same dialog. A text is set only when it
    // changed, so at most polls a refresh only asks for it.
    HWND hDlg = window.Dialog();
    const struct {
        const char* pszStep;
        bool bEveryPoll; // false: only when a text changed
        void (*pfnStep)(HWND);
    } kSteps[] = {
        {"GetModuleHandleA(\"Tandrel.exe\") finding nothing", true,
         [](HWND) { GetModuleHandleA("Tandrel.exe"); }},
        {"LoadBitmapA with that look-up's NULL", true,
         [](HWND) { LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER)); }},
        {"logo loaded, set and the old one deleted", true,
         [](HWND h) {
             HBITMAP hLogo = LoadBitmapA(GetModuleHandleA("Tandrel64.exe"),
                                         MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
             auto hOld = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
                 h, IDC_LOGO, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hLogo)));
             DeleteObject(hOld);
         }},
        {"spatial label set (repaints the box)", false,
         [](HWND h) { SetDlgItemTextA(h, IDC_SPATIAL, "Vadev Erudu Rodorozo"); }},
        {"spatial label asked", true,
         [](HWND h) {
             char szText[32];
             GetWindowTextA(GetDlgItem(h, IDC_SPATIAL), szText, sizeof(szText));
         }},
        {"two ticks set", true,
         [](HWND h) {
             CheckDlgButton(h, IDC_SPATIAL, BST_CHECKED);
             CheckDlgButton(h, IDC_NATURAL_BASS, BST_CHECKED);
         }},
        {"slider range and position set", true,
         [](HWND h) {
             SendDlgItemMessageA(h, IDC_BASS_BOOST, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
             SendDlgItemMessageA(h, IDC_BASS_BOOST, TBM_SETPOS, TRUE, 3);
         }},
        {"level text set", false, [](HWND h) { SetDlgItemTextA(h, IDC_BASS_BOOST_VALUE, "3"); }},
        {"level text asked", true,
         [](HWND h) {
             char szText[32];
             GetWindowTextA(GetDlgItem(h, IDC_BASS_BOOST_VALUE), szText, sizeof(szText));
         }},
        {"six controls asked whether enabled", true,
         [](HWND h) {
             for (int id : {IDC_SPATIAL, IDC_NATURAL_BASS, IDC_BASS_BOOST, IDC_BASS_BOOST_VALUE,
                            IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE}) {
                 IsWindowEnabled(GetDlgItem(h, id));
             }
         }},
    };
    std::string breakdown = "within it, each step alone (medians of 100):";
    double dEveryPoll = 0;
    for (const auto& step : kSteps) {
        std::vector<double> samples;
        for (int i = 0; i < 100; ++i) {
            const double dStart = NowMicroseconds();
            step.pfnStep(hDlg);
            samples.push_back(NowMicroseconds() - dStart);
        }
        PumpMessages();
        breakdown += Format("\n             %-45s %8.1f us", step.pszStep, Median(samples));
        if (step.bEveryPoll) {
            dEveryPoll += Median(samples);
        }
    }
    pReport->Info("refresh", breakdown);
    pReport->Info("refresh",
                  Format("the floor plus the steps every poll makes: %.0f us, %.2f x the "
                         "floor; the least a refresh can take",
                         Median(floor) + dEveryPoll, (Median(floor) + dEveryPoll) / Median(floor)));
}

void MeasureClick(CBenchWindow& window, const BenchOptions& options, CReport* pReport) {
    CEndpointInfo* pInfo = window.Info();
    HWND hDlg = window.Dialog();
    HWND hSpatial = GetDlgItem(hDlg, IDC_SPATIAL);
    const EFFECT_SETTINGS record = pInfo->m_Link.m_Settings;
    const HANDLE hDevice = pInfo->m_Link.m_hDevice;
    ULONG ulFirst = 0;
    window.Sim().NextSequence(&ulFirst);

    std::vector<double> click;
    std::vector<double> floor;
    long long cAllocations = 0;
    bool bFloorRan = true;
    int cMeasured = 0;
    for (int i = -20; i < options.cClickPairs; ++i) {
        for (int iSide = 0; iSide < 2; ++iSide) {
            const bool bProgram = (iSide == 0) == (i % 2 == 0);
            if (bProgram) {
                const long long cBefore = AllocationCount();
                const double dStart = NowMicroseconds();
                SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDC_SPATIAL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(hSpatial));
                const double dElapsed = NowMicroseconds() - dStart;
                if (i >= 0) {
                    cAllocations += AllocationCount() - cBefore;
                    click.push_back(dElapsed);
                    ++cMeasured;
                }
            } else {
                DWORD cbReturned = 0;
                const double dStart = NowMicroseconds();
                const BOOL bSent = DeviceIoControl(
                    hDevice, IOCTL_SET_EFFECT_SETTINGS, const_cast<EFFECT_SETTINGS*>(&record),
                    sizeof(record), nullptr, 0, &cbReturned, nullptr);
                const double dElapsed = NowMicroseconds() - dStart;
                bFloorRan = bFloorRan && bSent;
                if (i >= 0) {
                    floor.push_back(dElapsed);
                }
            }
        }
    }
    const size_t cSets = CountSets(window.Sim(), ulFirst);
    const size_t cExpected = 2 * static_cast<size_t>(options.cClickPairs + 20);
    if (!bFloorRan || cSets != cExpected) {
        pReport->Skipped("click", Format("the stand-in took %llu sets, %llu expected",
                                         static_cast<unsigned long long>(cSets),
                                         static_cast<unsigned long long>(cExpected)));
        return;
    }
    pReport->Ratio("click", "WM_COMMAND to set done", Median(click), "bare 92-byte set",
                   Median(floor), "us", 1.10,
                   Format("median of %d each, alternating; every click reached the stand-in",
                          options.cClickPairs));
    std::vector<double> dispatch;
    std::vector<double> askBox;
    for (int i = 0; i < 200; ++i) {
        // A command the dialog ignores: the cost of reaching its procedure.
        double dStart = NowMicroseconds();
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(0xFFF0, BN_CLICKED), 0);
        dispatch.push_back(NowMicroseconds() - dStart);
        dStart = NowMicroseconds();
        IsDlgButtonChecked(hDlg, IDC_SPATIAL);
        askBox.push_back(NowMicroseconds() - dStart);
    }
    pReport->Info("click", Format("within it: reaching the dialog procedure %.1f us, "
                                  "IsDlgButtonChecked %.1f us (medians of 200)",
                                  Median(dispatch), Median(askBox)));
    pReport->Check("click",
                   Format("heap allocations on the path: %lld in %d clicks (malloc, "
                          "calloc, realloc, operator new, HeapAlloc seam)",
                          cAllocations, cMeasured),
                   cAllocations == 0);

    // For comparison only: the click as a button message, with the button's
    // own pressing and painting in front of the handler.
    std::vector<double> buttonClick;
    for (int i = -10; i < options.cClickPairs / 4; ++i) {
        const double dStart = NowMicroseconds();
        SendMessageA(hSpatial, BM_CLICK, 0, 0);
        const double dElapsed = NowMicroseconds() - dStart;
        if (i >= 0) {
            buttonClick.push_back(dElapsed);
        }
        PumpMessages();
    }
    pReport->Info("click", Format("for comparison: BM_CLICK to set done %.1f us (median of %d), "
                                  "%.2f x the bare set",
                                  Median(buttonClick), options.cClickPairs / 4,
                                  Median(buttonClick) / Median(floor)));
}

} // namespace

void RunRefreshAndClick(const BenchOptions& options, CReport* pReport) {
    CountDriverHeapAllocations();
    CBenchWindow window;
    std::string error;
    if (!window.Create(&error)) {
        pReport->Skipped("refresh", error);
        pReport->Skipped("click", error);
        return;
    }
    if (options.only.empty() || options.only == "refresh") {
        MeasureRefresh(window, options, pReport);
    }
    if (options.only.empty() || options.only == "click") {
        MeasureClick(window, options, pReport);
    }
}

void RunFootprint(const BenchOptions& options, CReport* pReport) {
    CBenchWindow window;
    std::string error;
    if (!window.Create(&error)) {
        pReport->Skipped("footprint", error);
        return;
    }
    // A few refreshes first, so one-time set-up (SetupAPI's and the
    // bitmap loader's) is not counted as growth.
    for (int i = 0; i < 200; ++i) {
        UpdateSettingsView(window.Info(), window.Dialog());
    }
    PumpMessages();
    Footprint before;
    Footprint after;
    const HANDLE hSelf = GetCurrentProcess();
    const DWORD dwSelf = GetCurrentProcessId();
    // Measured once unused: the first measurement sets up what it calls.
    MeasureFootprint(hSelf, dwSelf, &before);
    const bool bBefore = MeasureFootprint(hSelf, dwSelf, &before);
    const std::vector<ULONG_PTR> handlesBefore = HandleValues(dwSelf);
    int cFailed = 0;
    const double dStart = NowMicroseconds();
    for (int i = 0; i < options.cFootprintRefreshes; ++i) {
        cFailed += UpdateSettingsView(window.Info(), window.Dialog()) ? 0 : 1;
        if (i % 50 == 0) {
            PumpMessages();
        }
    }
    const double dSeconds = (NowMicroseconds() - dStart) / 1e6;
    PumpMessages();
    const bool bAfter = MeasureFootprint(hSelf, dwSelf, &after);
    if (!bBefore || !bAfter || cFailed != 0) {
        pReport->Skipped("footprint",
                         Format("%d refreshes failed; measured: %d %d", cFailed, bBefore, bAfter));
        return;
    }
    pReport->Info("footprint", Format("%d refreshes in %.1f s after 200 to warm up",
                                      options.cFootprintRefreshes, dSeconds));
    pReport->Info("footprint", "before: " + DescribeFootprint(before));
    pReport->Info("footprint", "after:  " + DescribeFootprint(after));
    pReport->Info("footprint",
                  Format("what the documented calls answered after: GetProcessHandleCount %lu, "
                         "GetGuiResources GDI %lu USER %lu, PrivateUsage %llu",
                         static_cast<unsigned long>(after.dwReportedHandles),
                         static_cast<unsigned long>(after.dwReportedGdi),
                         static_cast<unsigned long>(after.dwReportedUser),
                         static_cast<unsigned long long>(after.cbReportedPrivate)));
    const std::vector<ULONG_PTR> handlesAfter = HandleValues(dwSelf);
    for (ULONG_PTR ulHandle : handlesAfter) {
        if (std::find(handlesBefore.begin(), handlesBefore.end(), ulHandle) ==
            handlesBefore.end()) {
            pReport->Info("footprint",
                          Format("new handle %#llx: %s", static_cast<unsigned long long>(ulHandle),
                                 DescribeOwnHandle(ulHandle).c_str()));
        }
    }
    pReport->Check("footprint",
                   Format("handles %lu -> %lu, target no growth",
                          static_cast<unsigned long>(before.dwHandles),
                          static_cast<unsigned long>(after.dwHandles)),
                   after.dwHandles <= before.dwHandles);
    pReport->Check("footprint",
                   Format("GDI objects %lu -> %lu, target no growth",
                          static_cast<unsigned long>(before.dwGdiObjects),
                          static_cast<unsigned long>(after.dwGdiObjects)),
                   after.dwGdiObjects <= before.dwGdiObjects);
    pReport->Check("footprint",
                   Format("USER objects %lu -> %lu, target no growth",
                          static_cast<unsigned long>(before.dwUserObjects),
                          static_cast<unsigned long>(after.dwUserObjects)),
                   after.dwUserObjects <= before.dwUserObjects);
    const long long cbGrowth =
        static_cast<long long>(after.cbPrivate) - static_cast<long long>(before.cbPrivate);
    pReport->Check("footprint",
                   Format("private bytes %+lld (%.1f KiB), target under 64 KiB", cbGrowth,
                          static_cast<double>(cbGrowth) / 1024.0),
                   cbGrowth < 64 * 1024);
}
