/*
 * Refreshes a real settings dialog against a faked driver and faked system calls, then reads the
 * result back from its controls. A test sets what the driver, the module lookup and the DPI query
 * will answer, calls Refresh, and checks the return value, texts, ticks, focus and logo. The fakes
 * keep their state in statics, which outlive a test, so SetUp resets them before it creates the
 * dialog. The call log grows with each refresh, so a test that searches or counts it has to clear
 * it first.
 */
#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <algorithm>
#include <string>
#include <vector>
#include "SettingsDlg.h"
#include "SettingsView.h"
#include "TestDialog.h"

namespace {

// Which module names the refresh looks up, and what each gives.
struct FakeModules {
    // Names in the order they were asked for, so a test can check the order as well as the set.
    static std::vector<std::string> lookups;
    static std::vector<std::string> loaded; // names that give this exe's module
    // Logs a null name as "(self)", which lets a test list the program's own module in loaded like
    // any other name. A name found there gives the running test program's handle, where the logo
    // bitmaps are resources.
    static HMODULE WINAPI GetModuleHandleA(LPCSTR pszName) {
        const std::string name = pszName ? pszName : "(self)";
        lookups.push_back(name);
        if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) {
            // The leading :: matters: without it the name would resolve to this member, which
            // would call itself.
            return ::GetModuleHandleA(nullptr);
        }
        return nullptr;
    }
};
std::vector<std::string> FakeModules::lookups;
std::vector<std::string> FakeModules::loaded;

// The DPI the refresh finds the window at.
struct FakeDpi {
    static UINT uDpi;
    // Reads uDpi at the time of the call, so a test can change the scale between two refreshes of
    // one dialog.
    static UINT WINAPI GetDpiForWindow(HWND) { return uDpi; }
};
UINT FakeDpi::uDpi = USER_DEFAULT_SCREEN_DPI;

// A bitmap's pixels, top row first, one 0x00RRGGBB word each.
std::vector<DWORD> PixelsOf(HBITMAP hBitmap, int cx, int cy) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = cx;
    // A negative height asks for top-down rows, so pixel (x, y) is at index y * cx + x.
    info.bmiHeader.biHeight = -cy;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, rows need no padding, and cx * cy words hold the whole picture.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(size_t(cx) * cy);
    HDC hScreen = GetDC(nullptr);
    const int cRows = GetDIBits(hScreen, hBitmap, 0, cy, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, hScreen);
    // A short or failed read gives an empty vector, which the callers' size assertions catch
    // before they index into it.
    if (cRows != cy) {
        pixels.clear();
    }
    for (DWORD& dw : pixels) {
        // The top byte carries no colour in this format, so it is cleared before pixels are
        // compared.
        dw &= 0x00FFFFFF;
    }
    return pixels;
}

// Compares the three colour bytes separately, and a difference of 12 still passes: 0x102030 is
// near 0x1C2030 (0x1C - 0x10 = 12) but not 0x1D2030 (13).
bool Near(DWORD a, DWORD b) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) {
            return false;
        }
    }
    return true;
}

// The controls that a failed refresh greys. OK and the logo are left out because they stay
// enabled.
const int kSettingControls[] = {IDC_SPATIAL,          IDC_NATURAL_BASS,     IDC_BASS_BOOST,
                                IDC_BASS_BOOST_VALUE, IDC_BASS_BOOST_LABEL, IDC_LICENSE_NOTE};

} // namespace

// The real dialog and procedure: a tick or slider change that reached the
// handlers would show as a set request.
class SettingsViewTest : public ScriptedControllerTest {
protected:
    HWND hDlg = nullptr;

    void SetUp() override {
        FakeModules::lookups.clear();
        FakeModules::loaded = {"Tandrel64.exe"};
        // The fakes go in before the dialog is created, so a lookup during creation would already
        // meet them.
        g_SettingsOs.GetModuleHandleA = FakeModules::GetModuleHandleA;
        FakeDpi::uDpi = USER_DEFAULT_SCREEN_DPI;
        g_SettingsOs.GetDpiForWindow = FakeDpi::GetDpiForWindow;
        g_pEndpointInfo = &info;
        hDlg = CreateSettingsDialog(SettingsDlgProc);
        ASSERT_NE(hDlg, nullptr);
    }
    void TearDown() override {
        // Cleared before the window is destroyed, so messages sent during destruction find no
        // endpoint.
        g_pEndpointInfo = nullptr;
        DestroyWindow(hDlg);
        PumpMessages();
    }

    std::string Text(int id) const {
        // Starts empty, so a control that gives no text reads as "". Text beyond 63 characters is
        // cut off.
        char sz[64] = "";
        GetDlgItemTextA(hDlg, id, sz, sizeof(sz));
        return sz;
    }
    // The bitmap stays with the control; tests must not delete it.
    HBITMAP Logo() const {
        return reinterpret_cast<HBITMAP>(
            SendDlgItemMessageA(hDlg, IDC_LOGO, STM_GETIMAGE, IMAGE_BITMAP, 0));
    }
    int EnabledControls() const {
        int c = 0;
        for (int id : kSettingControls) {
            c += IsWindowEnabled(GetDlgItem(hDlg, id)) ? 1 : 0;
        }
        return c;
    }
    // Returns the update's own result, 1 for success and 0 for failure. Pumping afterwards lets
    // posted messages take effect before the test looks at the controls.
    int Refresh() {
        const int iResult = UpdateSettingsView(&info, hDlg);
        PumpMessages();
        return iResult;
    }
    // Searches the whole log since it was last cleared, and matches the attempt to open, even one
    // that fails.
    bool ControlDeviceOpened() const {
        return std::any_of(os.calls.begin(), os.calls.end(), [](const std::string& call) {
            return call.find("AUXCTL") != std::string::npos;
        });
    }
    // The logo's pixels tell the two bitmaps apart.
    static bool SameBitmap(HBITMAP hA, HBITMAP hB) {
        BITMAP a, b;
        // A null or deleted handle ends here as "not the same", so a missing logo cannot pass as a
        // match.
        if (!GetObjectA(hA, sizeof(a), &a) || !GetObjectA(hB, sizeof(b), &b)) {
            return false;
        }
        std::vector<BYTE> bitsA(a.bmWidthBytes * a.bmHeight), bitsB(b.bmWidthBytes * b.bmHeight);
        return a.bmWidth == b.bmWidth && a.bmHeight == b.bmHeight &&
               GetBitmapBits(hA, LONG(bitsA.size()), bitsA.data()) &&
               GetBitmapBits(hB, LONG(bitsB.size()), bitsB.data()) && bitsA == bitsB;
    }
};

TEST_F(SettingsViewTest, TierFlagsChooseTheLogoOrGreyTheWindow) {
    HBITMAP hHomeTheater =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
    HBITMAP hSoundRoom =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO_SOUND_ROOM));
    // Flag 4 wins over 8: 12 is 8 + 4 and still gives the home theater logo. 16 sets neither, so
    // it counts as no tier, just like 0.
    const struct {
        ULONG ulFlags;
        HBITMAP hExpected; // nullptr: no tier
    } cases[] = {
        {4, hHomeTheater},          {8, hSoundRoom}, {12, hHomeTheater},
        {0xFFFFFFFF, hHomeTheater}, {0, nullptr},    {16, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ulFlags);
        // Without this, the close count and the device check below would include earlier cases.
        os.calls.clear();
        driver.ulPlatformFlags = c.ulFlags;
        const int iResult = Refresh();
        EXPECT_EQ(iResult, c.hExpected ? 1 : 0);
        // The tier is settled first: with no tier, the control device is not even tried.
        EXPECT_EQ(ControlDeviceOpened(), c.hExpected != nullptr);
        if (c.hExpected) {
            EXPECT_TRUE(SameBitmap(Logo(), c.hExpected));
            BITMAP bm;
            ASSERT_TRUE(GetObjectA(Logo(), sizeof(bm), &bm));
            // The unscaled size, since SetUp leaves the DPI at the default.
            EXPECT_EQ(bm.bmWidth, 67);
            EXPECT_EQ(bm.bmHeight, 93);
        } else {
            EXPECT_EQ(EnabledControls(), 0);
        }
        // The capability device is closed whatever the flags said.
        EXPECT_EQ(std::count(
                      os.calls.begin(), os.calls.end(),
                      "close " +
                          [] {
                              char sz[32];
                              snprintf(
                                  sz, sizeof(sz), "%p",
                                  FakeDriverOs::HandleForPath(FakeDriverOs::MemberPath(true, 0)));
                              return std::string(sz);
                          }()),
                  1);
    }
    DeleteObject(hHomeTheater);
    DeleteObject(hSoundRoom);
}

TEST_F(SettingsViewTest, LogoComesFromTheModuleOfEitherNameOrTheProgramItself) {
    // The search stops at the first name that gives a module, so each row's lookups end with its
    // loaded name.
    const struct {
        std::vector<std::string> loaded;
        std::vector<std::string> lookups;
    } cases[] = {
        {{"Tandrel.exe"}, {"Tandrel.exe"}},
        {{"Tandrel64.exe"}, {"Tandrel.exe", "Tandrel64.exe"}},
        {{"(self)"}, {"Tandrel.exe", "Tandrel64.exe", "(self)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookups.size());
        FakeModules::loaded = c.loaded;
        FakeModules::lookups.clear();
        EXPECT_EQ(Refresh(), 1);
        EXPECT_EQ(FakeModules::lookups, c.lookups);
        EXPECT_NE(Logo(), nullptr);
    }
}

TEST_F(SettingsViewTest, JackChoosesLabelModeAndTick) {
    // Any nonzero jack value means headphone mode, even 0x80000000, which is negative if read as
    // signed. The two enable values are opposite in every row, so a tick taken from the wrong one
    // shows up: in the third row headphone is 0 and the other is 1, and the box must be clear.
    const struct {
        ULONG ulJack;
        ULONG ulHeadphone, ulSse;
        const char* pszLabel;
        BOOL bMode;
        UINT uTick;
    } cases[] = {
        {1, 1, 0, "Virelo Headphone", TRUE, BST_CHECKED},
        {0, 1, 0, "Vadev Erudu Rodorozo", FALSE, BST_UNCHECKED},
        {0x80000000, 0, 1, "Virelo Headphone", TRUE, BST_UNCHECKED},
        {0, 0, 1, "Vadev Erudu Rodorozo", FALSE, BST_CHECKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ulJack);
        driver.record.ulHeadphoneJack = c.ulJack;
        driver.record.ulHeadphoneEnable = c.ulHeadphone;
        driver.record.ulSseEnable = c.ulSse;
        driver.record.ulNaturalBassEnable = c.ulSse;
        EXPECT_EQ(Refresh(), 1);
        EXPECT_EQ(Text(IDC_SPATIAL), c.pszLabel);
        EXPECT_EQ(info.m_bHeadphoneMode, c.bMode);
        EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), c.uTick);
        EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS),
                  c.ulSse ? UINT(BST_CHECKED) : UINT(BST_UNCHECKED));
    }
    EXPECT_EQ(driver.CountSets(), 0u); // setting ticks ran no handler
}

TEST_F(SettingsViewTest, LevelIsShownInFullAndPassedToTheSliderUnchanged) {
    HWND hSlider = GetDlgItem(hDlg, IDC_BASS_BOOST);
    // The lowest value is written as a subtraction because 2147483648 does not fit a LONG before
    // the minus is applied.
    const struct {
        LONG lLevel;
        const char* pszText;
    } cases[] = {
        {3, "3"},
        {0, "0"},
        {-1, "-1"},
        {9, "9"},
        {6, "6"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lLevel);
        // The record's field is unsigned, so -1 travels as 0xFFFFFFFF and must come back signed to
        // be shown as "-1".
        driver.record.ulBassBoostLevel = static_cast<ULONG>(c.lLevel);
        EXPECT_EQ(Refresh(), 1);
        EXPECT_EQ(Text(IDC_BASS_BOOST_VALUE), c.pszText);
        EXPECT_EQ(SendMessageA(hSlider, TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageA(hSlider, TBM_GETRANGEMAX, 0, 0), 6);
        // The slider keeps the level inside its range itself.
        EXPECT_EQ(SendMessageA(hSlider, TBM_GETPOS, 0, 0),
                  std::min<LONG>(6, std::max<LONG>(0, c.lLevel)));
    }
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(SettingsViewTest, FailedRefreshGreysAndAGoodOneEnablesAgain) {
    // Read before the failing refresh, to show that a failure leaves the label alone.
    const std::string templateLabel = Text(IDC_SPATIAL);
    driver.dwGetError = ERROR_GEN_FAILURE;
    EXPECT_EQ(Refresh(), 0);
    EXPECT_EQ(EnabledControls(), 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDlg, IDOK)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDlg, IDC_LOGO)));
    EXPECT_EQ(Text(IDC_SPATIAL), templateLabel);

    driver.dwGetError = 0;
    driver.record.ulBassBoostLevel = 5;
    EXPECT_EQ(Refresh(), 1);
    EXPECT_EQ(EnabledControls(), 6);
    EXPECT_EQ(Text(IDC_SPATIAL), "Vadev Erudu Rodorozo");
    EXPECT_EQ(Text(IDC_BASS_BOOST_VALUE), "5");
}

// A greyed control gives up the keyboard focus: the window holds it itself,
// so that no key reaches a setting, through later failing reads, and gives
// it back when the driver answers again, unless the user has moved it on.
TEST_F(SettingsViewTest, AGreyedControlGivesUpTheFocusUntilTheDriverAnswers) {
    HWND hOk = GetDlgItem(hDlg, IDOK);
    for (bool bMovedOn : {false, true}) {
        for (int id : {IDC_SPATIAL, IDC_NATURAL_BASS, IDC_BASS_BOOST}) {
            SCOPED_TRACE(testing::Message() << id << (bMovedOn ? ", moved on to OK" : ""));
            HWND hControl = GetDlgItem(hDlg, id);
            // Enables the control again before it is given the focus, which a disabled window
            // cannot take.
            ASSERT_EQ(Refresh(), 1);
            SetFocus(hControl);
            ASSERT_EQ(GetFocus(), hControl);
            driver.dwGetError = ERROR_GEN_FAILURE;
            EXPECT_EQ(Refresh(), 0);
            EXPECT_EQ(GetFocus(), hDlg);
            if (bMovedOn) {
                SetFocus(hOk);
            }
            // A second failure finds the focus on the dialog instead of the control, and must not
            // forget which control to give it back to.
            EXPECT_EQ(Refresh(), 0);
            EXPECT_EQ(GetFocus(), bMovedOn ? hOk : hDlg);
            driver.dwGetError = 0;
            EXPECT_EQ(Refresh(), 1);
            EXPECT_EQ(GetFocus(), bMovedOn ? hOk : hControl);
        }
    }
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(SettingsViewTest, EveryFailingStepGreysAndTheLogoStays) {
    HBITMAP hHomeTheater =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
    // Puts a logo up first, so that each failure has one to keep.
    EXPECT_EQ(Refresh(), 1);
    // Rows follow the order of the refresh's steps. The first three fail before the control device
    // is reached; the last two fail at it or after it.
    const struct {
        const char* pszCase;
        void (*pfnBreak)(FakeDriverOs&, FakeAudioDriver&);
        bool bControlDeviceOpened;
    } cases[] = {
        {"no capability class", [](FakeDriverOs& o, FakeAudioDriver&) { o.bClassDevsFails = true; },
         false},
        {"no capability member opens",
         [](FakeDriverOs& o, FakeAudioDriver&) { o.platformMembers[0].bOpens = false; }, false},
        {"flags query fails",
         [](FakeDriverOs&, FakeAudioDriver& d) { d.dwFlagsError = ERROR_GEN_FAILURE; }, false},
        {"no control device", [](FakeDriverOs& o, FakeAudioDriver&) { o.pathErrors.clear(); },
         true},
        {"empty read", [](FakeDriverOs&, FakeAudioDriver& d) { d.cbGetReturned = 0; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Saved because one case changes the member in place.
        FakeDriverOs::Member member = os.platformMembers[0];
        c.pfnBreak(os, driver);
        os.calls.clear();
        EXPECT_EQ(Refresh(), 0);
        EXPECT_EQ(EnabledControls(), 0);
        EXPECT_EQ(ControlDeviceOpened(), c.bControlDeviceOpened);
        // The tier's logo is still shown; a failure never removes it.
        EXPECT_TRUE(SameBitmap(Logo(), hHomeTheater));
        // Mend for the next case.
        os.bClassDevsFails = false;
        os.platformMembers[0] = member;
        // Puts back the entry that the "no control device" case removed with the rest of the map.
        os.pathErrors[VIRELO_CONTROL_PATH_1] = 0;
        driver.dwFlagsError = 0;
        driver.cbGetReturned = ~0u;
        // Shows that the mending worked, so the next case starts with enabled controls and its
        // greying is its own.
        EXPECT_EQ(Refresh(), 1);
        EXPECT_EQ(EnabledControls(), 6);
    }
    DeleteObject(hHomeTheater);
}

TEST_F(SettingsViewTest, TenRefreshesLeaveOneLogoAlive) {
    // Scaled or not, the logo the control gives back is the one it was given.
    for (UINT uDpi : {96u, 144u}) {
        SCOPED_TRACE(uDpi);
        FakeDpi::uDpi = uDpi;
        std::vector<HBITMAP> shown;
        for (int i = 0; i < 10; ++i) {
            // Alternates the tiers, so each refresh has a different picture to show.
            driver.ulPlatformFlags = i % 2 ? VIRELO_FLAG_SOUND_ROOM : VIRELO_FLAG_HOME_THEATER;
            EXPECT_EQ(Refresh(), 1);
            shown.push_back(Logo());
        }
        // Stops before the last handle, which is the one still on show.
        for (size_t i = 0; i + 1 < shown.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(GetObjectType(shown[i]), 0u) << "a replaced logo is still alive";
        }
        EXPECT_EQ(GetObjectType(shown.back()), DWORD(OBJ_BITMAP));
    }
}

// The logo is drawn for 96 DPI; at other scales it is shown at the scale of
// the controls, made from the same bitmap.
TEST_F(SettingsViewTest, LogoIsShownAtTheWindowsScale) {
    HBITMAP hDrawn =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
    const std::vector<DWORD> drawn = PixelsOf(hDrawn, 67, 93);
    ASSERT_EQ(drawn.size(), 67u * 93u);
    // Sizes round to the nearest pixel, halves upward: at 120 DPI 67 * 1.25 = 83.75 gives 84 and
    // 93 * 1.25 = 116.25 gives 116; at 144 DPI 100.5 gives 101 and 139.5 gives 140.
    const struct {
        UINT uDpi;
        int cx, cy; // 67 x 93 at 100, 125, 150 and 200 %
    } cases[] = {{96, 67, 93}, {120, 84, 116}, {144, 101, 140}, {192, 134, 186}};
    driver.ulPlatformFlags = VIRELO_FLAG_HOME_THEATER;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uDpi);
        FakeDpi::uDpi = c.uDpi;
        ASSERT_EQ(Refresh(), 1);
        BITMAP bm;
        ASSERT_TRUE(GetObjectA(Logo(), sizeof(bm), &bm));
        EXPECT_EQ(bm.bmWidth, c.cx);
        EXPECT_EQ(bm.bmHeight, c.cy);
        RECT rc;
        GetClientRect(GetDlgItem(hDlg, IDC_LOGO), &rc);
        EXPECT_EQ(rc.right, c.cx) << "the control takes the picture's size";
        EXPECT_EQ(rc.bottom, c.cy);
        if (c.uDpi == USER_DEFAULT_SCREEN_DPI) {
            EXPECT_TRUE(SameBitmap(Logo(), hDrawn)) << "at 96 DPI the bitmap as drawn";
            continue;
        }
        // Where the drawing hardly changes around a pixel, the picture shows
        // its colour at the same place of the larger picture.
        const std::vector<DWORD> shown = PixelsOf(Logo(), c.cx, c.cy);
        ASSERT_EQ(shown.size(), size_t(c.cx) * c.cy);
        int cCompared = 0;
        int cDiffering = 0;
        // The margin of 2 keeps the 5 x 5 neighbourhood below inside the drawing.
        for (int y = 2; y + 2 < 93; ++y) {
            for (int x = 2; x + 2 < 67; ++x) {
                const DWORD dw = drawn[y * 67 + x];
                bool bFlat = true;
                // Scaling may blend colours near an edge, so only pixels whose whole neighbourhood
                // is near their own colour are compared.
                for (int dy = -2; dy <= 2 && bFlat; ++dy) {
                    for (int dx = -2; dx <= 2 && bFlat; ++dx) {
                        bFlat = Near(drawn[(y + dy) * 67 + x + dx], dw);
                    }
                }
                if (!bFlat) {
                    continue;
                }
                // Maps the centre of the drawn pixel, x + 1/2, in whole numbers by doubling both
                // sides. For x = 10 and a width of 101 this is 21 * 101 / 134 = 15.
                const int xShown = (2 * x + 1) * c.cx / (2 * 67);
                const int yShown = (2 * y + 1) * c.cy / (2 * 93);
                ++cCompared;
                cDiffering += Near(shown[yShown * c.cx + xShown], dw) ? 0 : 1;
            }
        }
        // With nothing compared, the count of differences would be 0 and the next check would pass
        // without proving anything.
        EXPECT_GT(cCompared, 500) << "too little of the drawing to compare";
        EXPECT_EQ(cDiffering, 0) << "of " << cCompared;
    }
    DeleteObject(hDrawn);
}
