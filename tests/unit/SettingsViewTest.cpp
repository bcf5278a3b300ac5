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
    static std::vector<std::string> lookups;
    static std::vector<std::string> loaded; // names that give this exe's module
    static HMODULE WINAPI GetModuleHandleA(LPCSTR pszName) {
        const std::string name = pszName ? pszName : "(self)";
        lookups.push_back(name);
        if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) {
            return ::GetModuleHandleA(nullptr);
        }
        return nullptr;
    }
};
std::vector<std::string> FakeModules::lookups;
std::vector<std::string> FakeModules::loaded;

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
        g_SettingsOs.GetModuleHandleA = FakeModules::GetModuleHandleA;
        g_pEndpointInfo = &info;
        hDlg = CreateSettingsDialog(SettingsDlgProc);
        ASSERT_NE(hDlg, nullptr);
    }
    void TearDown() override {
        g_pEndpointInfo = nullptr;
        DestroyWindow(hDlg);
        PumpMessages();
    }

    std::string Text(int id) const {
        char sz[64] = "";
        GetDlgItemTextA(hDlg, id, sz, sizeof(sz));
        return sz;
    }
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
    int Refresh() {
        const int iResult = UpdateSettingsView(&info, hDlg);
        PumpMessages();
        return iResult;
    }
    bool ControlDeviceOpened() const {
        return std::any_of(os.calls.begin(), os.calls.end(), [](const std::string& call) {
            return call.find("AUXCTL") != std::string::npos;
        });
    }
    // The logo's pixels tell the two bitmaps apart.
    static bool SameBitmap(HBITMAP hA, HBITMAP hB) {
        BITMAP a, b;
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
    const struct {
        ULONG ulFlags;
        HBITMAP hExpected; // nullptr: no tier
    } cases[] = {
        {4, hHomeTheater},          {8, hSoundRoom}, {12, hHomeTheater},
        {0xFFFFFFFF, hHomeTheater}, {0, nullptr},    {16, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ulFlags);
        os.calls.clear();
        driver.ulPlatformFlags = c.ulFlags;
        const int iResult = Refresh();
        EXPECT_EQ(iResult, c.hExpected ? 1 : 0);
        EXPECT_EQ(ControlDeviceOpened(), c.hExpected != nullptr);
        if (c.hExpected) {
            EXPECT_TRUE(SameBitmap(Logo(), c.hExpected));
            BITMAP bm;
            ASSERT_TRUE(GetObjectA(Logo(), sizeof(bm), &bm));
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

TEST_F(SettingsViewTest, EveryFailingStepGreysAndTheLogoStays) {
    HBITMAP hHomeTheater =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_LOGO_HOME_THEATER));
    EXPECT_EQ(Refresh(), 1);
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
        os.pathErrors[VIRELO_CONTROL_PATH_1] = 0;
        driver.dwFlagsError = 0;
        driver.cbGetReturned = ~0u;
        EXPECT_EQ(Refresh(), 1);
        EXPECT_EQ(EnabledControls(), 6);
    }
    DeleteObject(hHomeTheater);
}

TEST_F(SettingsViewTest, TenRefreshesLeaveOneLogoAlive) {
    std::vector<HBITMAP> shown;
    for (int i = 0; i < 10; ++i) {
        driver.ulPlatformFlags = i % 2 ? VIRELO_FLAG_SOUND_ROOM : VIRELO_FLAG_HOME_THEATER;
        EXPECT_EQ(Refresh(), 1);
        shown.push_back(Logo());
    }
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetObjectType(shown[i]), 0u) << "a replaced logo is still alive";
    }
    EXPECT_EQ(GetObjectType(shown.back()), DWORD(OBJ_BITMAP));
}
