// Refresh, click and footprint, measured in this process on the settings
// dialog built from the program's own template, against the driver
// stand-in. Each figure's floor is the work it must do, done plainly: the
// same driver traffic issued bare, and the window calls that the figure's
// own steps make.
#include "Bench.h"

#include <windows.h>
#include <winioctl.h>
#include <commctrl.h>

#include <stdio.h>

#include <algorithm>

#include "AllocCounter.h"
#include "BareRefresh.h"
#include "DriverInterface.h"
#include "EndpointInfo.h"
#include "LevelText.h"
#include "ProcessProbe.h"
#include "SettingsDlg.h"
#include "SettingsOs.h"
#include "SettingsView.h"
#include "SimClient.h"
#include "resource.h"

namespace {

// Empties this thread's queue and returns without waiting for more. A WM_QUIT is taken out and
// dropped, so one posted while a dialog closes cannot linger for later windows.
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
    // Follows the order of the program's start-up: common controls, dialog, controller, first
    // refresh, and only then the controller's window handle. No polling thread is started, so the
    // benchmark's own calls set when a refresh runs. On failure the destructor cleans up whatever
    // had been made.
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
        // The global pointer is already null here, so messages handled during the destruction find
        // no controller through it. m_hDlg is null when Create failed before making the dialog.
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

// Set requests the stand-in took from sequence ulFirst on.
size_t CountSets(CSimClient& sim, ULONG ulFirst) {
    std::vector<SimLogEntry> sets;
    sim.ReadRequests(IOCTL_SET_EFFECT_SETTINGS, &sets, ulFirst);
    return std::count_if(sets.begin(), sets.end(),
                         [](const SimLogEntry& entry) { return entry.lStatus == 0; });
}

// The window calls a refresh makes, in its order, each shown as the record
// read asks (so that no step changes what the program's refresh shows). A
// text is set only when it changed, so at most polls it is only asked for.
struct RefreshStep {
    // The text printed beside the step's time in the breakdown.
    const char* pszStep;
    bool bEveryPoll; // false: only when a text changed
    // A plain function pointer; the table's lambdas capture nothing and so convert to it. Whatever
    // a step needs comes through the window and the record.
    void (*pfnStep)(HWND, const EFFECT_SETTINGS&);
};

UINT Tick(ULONG ulOn) {
    return ulOn != 0 ? BST_CHECKED : BST_UNCHECKED;
}

// Chooses by the jack, not by the enable settings: the box shows one feature with headphones in
// and another without.
const char* SpatialLabel(const EFFECT_SETTINGS& s) {
    return s.ulHeadphoneJack != 0 ? "Virelo Headphone" : "Vadev Erudu Rodorozo";
}

// The text is thrown away, since only the cost of asking matters. Up to 31 characters fit.
void AskText(HWND hDlg, int idControl) {
    char szText[32];
    GetWindowTextA(GetDlgItem(hDlg, idControl), szText, sizeof(szText));
}

// LeastRefresh runs the steps in this order and MeasureRefresh times each alone. kLogoStep is an
// index into the table, so it must change with any entry added, removed or moved ahead of the
// logo's.
const RefreshStep kRefreshSteps[] = {
    {"GetModuleHandleA(\"Tandrel.exe\") finding nothing", true,
     [](HWND, const EFFECT_SETTINGS&) { GetModuleHandleA("Tandrel.exe"); }},
    {"LoadBitmapA with that look-up's NULL", true,
     [](HWND, const EFFECT_SETTINGS&) {
         LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
     }},
    {"logo loaded, set and the old one deleted", true,
     [](HWND h, const EFFECT_SETTINGS&) {
         // Finds this benchmark's own module, because its exe carries the program's name. Under
         // another name the look-up would return null and no logo would be loaded from it.
         HBITMAP hLogo = LoadBitmapA(GetModuleHandleA("Tandrel64.exe"),
                                     MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
         // STM_SETIMAGE returns the bitmap it replaces and leaves deleting it to the caller. It is
         // deleted only after the swap, when the control no longer shows it; without that, each
         // run of the step would leave a GDI object behind.
         auto hOld = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
             h, IDC_LOGO, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hLogo)));
         DeleteObject(hOld);
     }},
    {"spatial label set (repaints the box)", false,
     [](HWND h, const EFFECT_SETTINGS& s) { SetDlgItemTextA(h, IDC_SPATIAL, SpatialLabel(s)); }},
    {"spatial label asked", true, [](HWND h, const EFFECT_SETTINGS&) { AskText(h, IDC_SPATIAL); }},
    {"two ticks set", true,
     [](HWND h, const EFFECT_SETTINGS& s) {
         // One box stands for two settings: with the jack in use it shows the headphone setting,
         // otherwise the other one.
         CheckDlgButton(h, IDC_SPATIAL,
                        Tick(s.ulHeadphoneJack != 0 ? s.ulHeadphoneEnable : s.ulSseEnable));
         CheckDlgButton(h, IDC_NATURAL_BASS, Tick(s.ulNaturalBassEnable));
     }},
    {"slider range and position set", true,
     [](HWND h, const EFFECT_SETTINGS& s) {
         // The low word is the lowest position and the high word the highest, so the slider runs
         // from 0 to 6. FALSE skips the redraw here, as setting the position redraws anyway.
         SendDlgItemMessageA(h, IDC_BASS_BOOST, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
         SendDlgItemMessageA(h, IDC_BASS_BOOST, TBM_SETPOS, TRUE,
                             static_cast<LONG>(s.ulBassBoostLevel));
     }},
    {"level text set", false,
     [](HWND h, const EFFECT_SETTINGS& s) {
         const LevelText text(static_cast<LONG>(s.ulBassBoostLevel));
         SetDlgItemTextA(h, IDC_BASS_BOOST_VALUE, text.psz());
     }},
    {"level text asked", true,
     [](HWND h, const EFFECT_SETTINGS&) { AskText(h, IDC_BASS_BOOST_VALUE); }},
    {"six controls asked whether enabled", true,
     [](HWND h, const EFFECT_SETTINGS&) {
         // The answers are ignored; only the cost of the six questions counts.
         for (int id : {IDC_SPATIAL, IDC_NATURAL_BASS, IDC_BASS_BOOST, IDC_BASS_BOOST_VALUE,
                        IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE}) {
             IsWindowEnabled(GetDlgItem(h, id));
         }
     }},
};

// The logo at another DPI than 96, done plainly: the bitmap loaded, drawn
// once into a bitmap of the window's scale, that one set, and the loaded
// and the replaced one deleted.
void ScaledLogoStep(HWND hDlg, UINT uDpi) {
    HBITMAP hLogo =
        LoadBitmapA(GetModuleHandleA("Tandrel64.exe"), MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
    BITMAP bm = {};
    GetObjectA(hLogo, sizeof(bm), &bm);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    // Scales from 96 DPI with rounding: at 144 a bitmap 200 pixels wide becomes 200 * 144 / 96 =
    // 300.
    info.bmiHeader.biWidth = MulDiv(bm.bmWidth, static_cast<int>(uDpi), USER_DEFAULT_SCREEN_DPI);
    info.bmiHeader.biHeight = MulDiv(bm.bmHeight, static_cast<int>(uDpi), USER_DEFAULT_SCREEN_DPI);
    info.bmiHeader.biPlanes = 1;
    // At 24 bits a pixel holds its own colour, so no colour table has to follow the header.
    info.bmiHeader.biBitCount = 24;
    HDC hScreen = GetDC(nullptr);
    HDC hSource = CreateCompatibleDC(hScreen);
    HDC hTarget = CreateCompatibleDC(hScreen);
    void* pBits = nullptr;
    HBITMAP hScaled = CreateDIBSection(hScreen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOldSource = SelectObject(hSource, hLogo);
    HGDIOBJ hOldTarget = SelectObject(hTarget, hScaled);
    SetStretchBltMode(hTarget, HALFTONE);
    StretchBlt(hTarget, 0, 0, info.bmiHeader.biWidth, info.bmiHeader.biHeight, hSource, 0, 0,
               bm.bmWidth, bm.bmHeight, SRCCOPY);
    // Both bitmaps must leave their device contexts before going on: one that is still selected
    // cannot be deleted, and the scaled one is about to be handed to the control.
    SelectObject(hTarget, hOldTarget);
    SelectObject(hSource, hOldSource);
    DeleteDC(hTarget);
    DeleteDC(hSource);
    ReleaseDC(nullptr, hScreen);
    // Only the scaled copy goes to the control, so the loaded bitmap ends here.
    DeleteObject(hLogo);
    auto hOld = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
        hDlg, IDC_LOGO, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hScaled)));
    DeleteObject(hOld);
}

// The step of kRefreshSteps that sets the logo.
const size_t kLogoStep = 2;

// The least a poll can take: the bare requests, then every step a poll
// makes when nothing changed; at another DPI than 96, the logo scaled.
bool LeastRefresh(CBareDriver* pBare, HWND hDlg, UINT uDpi) {
    // Fills m_Settings, which the steps below show, so it has to run first. If it fails, the
    // window is not touched.
    if (!pBare->Refresh()) {
        return false;
    }
    for (size_t i = 0; i < std::size(kRefreshSteps); ++i) {
        // At another DPI the plain logo step is replaced, not added to, so the floor pays for one
        // logo in either case. The steps that set a text are passed over, because in an unchanged
        // poll the program only asks for it.
        if (i == kLogoStep && uDpi != USER_DEFAULT_SCREEN_DPI) {
            ScaledLogoStep(hDlg, uDpi);
        } else if (kRefreshSteps[i].bEveryPoll) {
            kRefreshSteps[i].pfnStep(hDlg, pBare->m_Settings);
        }
    }
    return true;
}

// The DPI the program's refresh sees its window at, for the figure at 144.
UINT g_uBenchDpi = USER_DEFAULT_SCREEN_DPI;
// Stands in for GetDpiForWindow. The table takes a bare function pointer, which cannot carry a
// value, so the DPI travels in the global.
UINT WINAPI BenchDpi(HWND) {
    return g_uBenchDpi;
}

// Times the program's refresh against two floors, the bare requests and those plus the window
// calls, on the same dialog in the same run. Interleaving the three sides spreads a slow spell of
// the machine over them, and the medians keep single outliers from deciding the verdict.
void MeasureRefresh(CBenchWindow& window, const BenchOptions& options, CReport* pReport,
                    UINT uDpi) {
    HWND hDlg = window.Dialog();
    // As a window at that DPI: the program scales its logo to it.
    g_uBenchDpi = uDpi;
    // Kept so that the real function is back in place before the first return below; otherwise
    // later figures would see a made-up DPI.
    const auto pfnRealDpi = g_SettingsOs.GetDpiForWindow;
    g_SettingsOs.GetDpiForWindow = BenchDpi;
    const char* pszFigure = uDpi == USER_DEFAULT_SCREEN_DPI ? "refresh" : "refresh at 144 DPI";
    CBareDriver bare;
    CBareDriver least;
    enum Side { kProgram, kBare, kLeast, kSides };
    std::vector<double> samples[kSides];
    bool bAllRan = true;
    // The 20 rounds below zero warm up the sides. They are run and checked like the others, but
    // their times are dropped.
    for (int i = -20; i < options.cRefreshPairs; ++i) {
        // Adding 30 keeps the dividend positive, as % of a negative number would give a negative
        // index. Round -20 starts at 10 % 3 = 1 and runs bare, least, program; round -19 starts at
        // 2 and runs least, program, bare; round -18 starts with the program.
        for (int iTurn = 0; iTurn < kSides; ++iTurn) {
            // Each side goes first, second and third in turn, so none always
            // finds another's caches warm.
            const int iSide = (i + 30 + iTurn) % kSides;
            const double dStart = NowMicroseconds();
            bool bRan = false;
            switch (iSide) {
            case kProgram:
                bRan = UpdateSettingsView(window.Info(), hDlg) != 0;
                break;
            case kBare:
                bRan = bare.Refresh();
                break;
            default:
                bRan = LeastRefresh(&least, hDlg, uDpi);
                break;
            }
            // Taken before the bookkeeping, so that a growing sample vector is not charged to the
            // side.
            const double dElapsed = NowMicroseconds() - dStart;
            bAllRan = bAllRan && bRan;
            if (i >= 0) {
                samples[iSide].push_back(dElapsed);
            }
        }
        // Pending paints and posted messages are handled between rounds, outside the timed spans.
        PumpMessages();
    }
    g_SettingsOs.GetDpiForWindow = pfnRealDpi;
    // One failure, even in the warm-up, voids the figure: a side that stopped early would look
    // faster than it is.
    if (!bAllRan) {
        pReport->Skipped(pszFigure, "a refresh or a bare sequence failed against the stand-in");
        return;
    }
    const double dProgram = Median(samples[kProgram]);
    const double dBare = Median(samples[kBare]);
    const double dLeast = Median(samples[kLeast]);
    // The target allows 15 percent over the floor: if the least takes 200 us, the program passes
    // up to 230 us.
    pReport->Ratio(pszFigure, "UpdateSettingsView", dProgram,
                   uDpi == USER_DEFAULT_SCREEN_DPI ? "bare requests and every poll's steps"
                                                   : "the same, the logo scaled plainly",
                   dLeast, "us", 1.15,
                   Format("median of %d each, the three sides in turn; version 1 driver, real "
                          "dialog",
                          options.cRefreshPairs));
    // These two show how much of the time is window work on top of the driver requests; they have
    // no target and cannot fail the run.
    pReport->InfoRatio(pszFigure, "UpdateSettingsView", dProgram, "bare requests", dBare, "us");
    pReport->InfoRatio(pszFigure, "bare requests and every poll's steps", dLeast, "bare requests",
                       dBare, "us");
    // The breakdown uses the table's plain logo step, which is not what a window at another DPI
    // does.
    if (uDpi != USER_DEFAULT_SCREEN_DPI) {
        return;
    }

    // Where the difference to the bare requests goes: each step repeated
    // alone on the same dialog.
    const EFFECT_SETTINGS& settings = least.m_Settings;
    std::string breakdown = "within it, each step alone (medians of 100):";
    double dEveryPoll = 0;
    for (const RefreshStep& step : kRefreshSteps) {
        std::vector<double> stepSamples;
        for (int i = 0; i < 100; ++i) {
            const double dStart = NowMicroseconds();
            step.pfnStep(hDlg, settings);
            stepSamples.push_back(NowMicroseconds() - dStart);
        }
        // Each step's paints are cleared before the next one starts, so they are not charged to
        // the wrong step.
        PumpMessages();
        breakdown += Format("\n             %-45s %8.1f us", step.pszStep, Median(stepSamples));
        // Steps for changed text are listed but left out of the sum, which is meant to match an
        // ordinary poll.
        if (step.bEveryPoll) {
            dEveryPoll += Median(stepSamples);
        }
    }
    pReport->Info("refresh", breakdown);
    // A cross-check on the floor measured above, put together from the separate medians.
    pReport->Info("refresh",
                  Format("the bare requests plus every poll's steps each alone: %.0f us, "
                         "%.2f x the bare requests",
                         dBare + dEveryPoll, (dBare + dEveryPoll) / dBare));
}

// A command no control of the dialog sends.
const WORD kIgnoredCommand = 0xFFF0;

void MeasureClick(CBenchWindow& window, const BenchOptions& options, CReport* pReport) {
    CEndpointInfo* pInfo = window.Info();
    HWND hDlg = window.Dialog();
    HWND hSpatial = GetDlgItem(hDlg, IDC_SPATIAL);
    // A copy taken before the first click, so both floors send the same bytes in every round,
    // whatever the clicks do to the program's record.
    const EFFECT_SETTINGS record = pInfo->m_Link.m_Settings;
    const HANDLE hDevice = pInfo->m_Link.m_hDevice;
    ULONG ulFirst = 0;
    window.Sim().NextSequence(&ulFirst);

    enum Side { kClick, kBareSet, kLeast, kSides };
    std::vector<double> samples[kSides];
    long long cAllocations = 0;
    bool bFloorRan = true;
    int cMeasured = 0;
    for (int i = -20; i < options.cClickPairs; ++i) {
        for (int iTurn = 0; iTurn < kSides; ++iTurn) {
            const int iSide = (i + 30 + iTurn) % kSides;
            const long long cBefore = AllocationCount();
            DWORD cbReturned = 0;
            BOOL bSent = TRUE;
            const double dStart = NowMicroseconds();
            switch (iSide) {
            case kClick:
                // SendMessageA returns only when the dialog procedure has finished, so the span
                // includes the driver call that the handler makes. Sending the command straight to
                // the dialog leaves out the button's own pressing and painting.
                SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDC_SPATIAL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(hSpatial));
                break;
            case kLeast:
                // What a click must do: reach the dialog procedure (here
                // with a command it ignores), read its box, send the record.
                SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(kIgnoredCommand, BN_CLICKED), 0);
                IsDlgButtonChecked(hDlg, IDC_SPATIAL);
                [[fallthrough]];
            default:
                // Both floors end in this one call, so they differ only by the two window calls
                // above. The cast is needed because the parameter is not const, though the buffer
                // is only input here.
                bSent = DeviceIoControl(hDevice, IOCTL_SET_EFFECT_SETTINGS,
                                        const_cast<EFFECT_SETTINGS*>(&record), sizeof(record),
                                        nullptr, 0, &cbReturned, nullptr);
                break;
            }
            const double dElapsed = NowMicroseconds() - dStart;
            // Read before anything here allocates.
            const long long cAllocated = AllocationCount() - cBefore;
            // bSent stays TRUE for a click, whose handler reports nothing back here; a click that
            // failed to set is caught by the count below.
            bFloorRan = bFloorRan && bSent;
            if (i >= 0) {
                samples[iSide].push_back(dElapsed);
                // The floors' allocations are left out, as are those of the warm-up rounds.
                if (iSide == kClick) {
                    cAllocations += cAllocated;
                    ++cMeasured;
                }
            }
        }
    }
    const size_t cSets = CountSets(window.Sim(), ulFirst);
    const size_t cExpected = kSides * static_cast<size_t>(options.cClickPairs + 20);
    if (!bFloorRan || cSets != cExpected) {
        pReport->Skipped("click", Format("the stand-in took %llu sets, %llu expected",
                                         static_cast<unsigned long long>(cSets),
                                         static_cast<unsigned long long>(cExpected)));
        return;
    }
    const double dClick = Median(samples[kClick]);
    const double dBareSet = Median(samples[kBareSet]);
    // The limit is tighter than for a refresh: 5 percent over the floor, so 21 us passes over 20
    // us and 22 us does not.
    pReport->Ratio("click", "WM_COMMAND to set done", dClick,
                   "dispatch, IsDlgButtonChecked and bare 92-byte set", Median(samples[kLeast]),
                   "us", 1.05,
                   Format("median of %d each, the three sides in turn; every click reached the "
                          "stand-in",
                          options.cClickPairs));
    pReport->InfoRatio("click", "WM_COMMAND to set done", dClick, "bare 92-byte set", dBareSet,
                       "us");
    std::vector<double> dispatch;
    std::vector<double> askBox;
    for (int i = 0; i < 200; ++i) {
        // A command the dialog ignores: the cost of reaching its procedure.
        double dStart = NowMicroseconds();
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(kIgnoredCommand, BN_CLICKED), 0);
        dispatch.push_back(NowMicroseconds() - dStart);
        dStart = NowMicroseconds();
        IsDlgButtonChecked(hDlg, IDC_SPATIAL);
        askBox.push_back(NowMicroseconds() - dStart);
    }
    pReport->Info("click", Format("within it: reaching the dialog procedure %.1f us, "
                                  "IsDlgButtonChecked %.1f us (medians of 200, each alone)",
                                  Median(dispatch), Median(askBox)));
    // A single allocation in any measured click fails this. The HeapAlloc part of the claim
    // depends on CountDriverHeapAllocations having been called before the clicks.
    pReport->Check("click",
                   Format("heap allocations on the path: %lld in %d clicks (malloc, "
                          "calloc, realloc, operator new, HeapAlloc seam)",
                          cAllocations, cMeasured),
                   cAllocations == 0);

    // For comparison only: the click as a button message, with the button's
    // own pressing and painting in front of the handler.
    std::vector<double> buttonClick;
    // Ten rounds to warm up, then a quarter of the pairs: 250 samples for 1000.
    for (int i = -10; i < options.cClickPairs / 4; ++i) {
        const double dStart = NowMicroseconds();
        SendMessageA(hSpatial, BM_CLICK, 0, 0);
        const double dElapsed = NowMicroseconds() - dStart;
        if (i >= 0) {
            buttonClick.push_back(dElapsed);
        }
        // The button's leftover paints are handled here, so they do not slow the next click.
        PumpMessages();
    }
    pReport->Info("click", Format("for comparison: BM_CLICK to set done %.1f us (median of %d), "
                                  "%.2f x the bare set",
                                  Median(buttonClick), options.cClickPairs / 4,
                                  Median(buttonClick) / dBareSet));
}

} // namespace

// The allocation hook goes in before the window is made, so it is in place for the clicks. Without
// a window both figures are reported as missed.
void RunRefreshAndClick(const BenchOptions& options, CReport* pReport) {
    CountDriverHeapAllocations();
    CBenchWindow window;
    std::string error;
    if (!window.Create(&error)) {
        pReport->Skipped("refresh", error);
        pReport->Skipped("click", error);
        return;
    }
    // main calls this for either name, so the choice between the two is made here; an empty option
    // runs both.
    if (options.only.empty() || options.only == "refresh") {
        MeasureRefresh(window, options, pReport, USER_DEFAULT_SCREEN_DPI);
        // At 150 %, where the logo is scaled at every refresh.
        MeasureRefresh(window, options, pReport, 144);
    }
    if (options.only.empty() || options.only == "click") {
        MeasureClick(window, options, pReport);
    }
}

// Checks that refreshing leaves nothing behind: handles, GDI and USER objects and private memory
// are measured before and after a long run of refreshes on one dialog, and the two are compared.
// Time is reported but not judged.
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
    // The handle values are kept beside the counts so that growth can be traced to particular
    // handles afterwards.
    const std::vector<ULONG_PTR> handlesBefore = HandleValues(dwSelf);
    int cFailed = 0;
    const double dStart = NowMicroseconds();
    for (int i = 0; i < options.cFootprintRefreshes; ++i) {
        // A failed refresh may skip part of the work and so hide growth; one is enough to void the
        // figure below.
        cFailed += UpdateSettingsView(window.Info(), window.Dialog()) ? 0 : 1;
        // Pumps at 0, 50, 100 and so on, which keeps paints and posted messages from piling up
        // over thousands of refreshes.
        if (i % 50 == 0) {
            PumpMessages();
        }
    }
    const double dSeconds = (NowMicroseconds() - dStart) / 1e6;
    // Messages still waiting are handled first, so that their work is done before the second
    // measurement.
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
    // Lists handle values that were not there before. This only helps to find a cause: a value
    // closed and given out again goes unnoticed, and the verdict comes from the counts below.
    for (ULONG_PTR ulHandle : handlesAfter) {
        if (std::find(handlesBefore.begin(), handlesBefore.end(), ulHandle) ==
            handlesBefore.end()) {
            pReport->Info("footprint",
                          Format("new handle %#llx: %s", static_cast<unsigned long long>(ulHandle),
                                 DescribeOwnHandle(ulHandle).c_str()));
        }
    }
    // Fewer than before also passes; one more handle at the end fails, however many refreshes ran.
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
    // Both sides are made signed before subtracting, because memory can shrink: 5 MiB before and 4
    // MiB after must give -1 MiB, where unsigned values would wrap to a huge growth.
    const long long cbGrowth =
        static_cast<long long>(after.cbPrivate) - static_cast<long long>(before.cbPrivate);
    // Unlike the object counts, private bytes get some room, as the heap's own bookkeeping moves
    // them. The limit is 65536 bytes, and growth of exactly that much fails.
    pReport->Check("footprint",
                   Format("private bytes %+lld (%.1f KiB), target under 64 KiB", cbGrowth,
                          static_cast<double>(cbGrowth) / 1024.0),
                   cbGrowth < 64 * 1024);
}
