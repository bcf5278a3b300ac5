#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <string.h>
#include "TestDialog.h"
#include "WriteBack.h"

namespace {

enum class Action { Spatial, NaturalBass, BassBoost };

struct WordChange {
    size_t offset;
    ULONG value;
};

ULONG WordAt(const void* pRecord, size_t offset) {
    ULONG ul;
    memcpy(&ul, static_cast<const BYTE*>(pRecord) + offset, sizeof(ul));
    return ul;
}

} // namespace

class WriteBackTest : public ScriptedControllerTest {
protected:
    HWND hDlg = nullptr;

    void SetUp() override {
        hDlg = CreateSettingsDialog(InertDlgProc);
        ASSERT_NE(hDlg, nullptr);
        // Speaker spatial effect on, headphone words off, Natural Bass off.
        driver.record.ulSseEnable = 1;
        driver.record.ulHeadphoneEnable = 0;
        driver.record.ulHeadphoneCompanion1 = 0;
        driver.record.ulHeadphoneCompanion2 = 0;
        driver.record.ulNaturalBassEnable = 1;
    }
    void TearDown() override { DestroyWindow(hDlg); }

    void Read(ULONG ulVersion) {
        driver.ulVersion = ulVersion;
        ASSERT_TRUE(info.m_Link.Open());
        ASSERT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
        os.ioctls.clear();
    }

    void Act(Action action, int iValue) {
        switch (action) {
        case Action::Spatial:
            CheckDlgButton(hDlg, IDC_SPATIAL, iValue ? BST_CHECKED : BST_UNCHECKED);
            OnSpatialClicked(&info, hDlg);
            break;
        case Action::NaturalBass:
            CheckDlgButton(hDlg, IDC_NATURAL_BASS, iValue ? BST_CHECKED : BST_UNCHECKED);
            OnNaturalBassClicked(&info, hDlg);
            break;
        case Action::BassBoost:
            OnBassBoostScroll(&info, iValue);
            break;
        }
    }

    // The one set request's record must be the record read with exactly
    // these words changed.
    void ExpectOneSet(ULONG ulVersion, std::vector<WordChange> changes) {
        ASSERT_EQ(os.ioctls.size(), 1u);
        const auto& request = os.ioctls[0];
        EXPECT_EQ(request.cbOutput, 0u);
        const BYTE* pbRecord = request.input.data();
        if (ulVersion == DRIVER_VERSION_2) {
            ASSERT_EQ(request.dwCode, DWORD(IOCTL_SET_ENDPOINT_SETTINGS));
            ASSERT_EQ(request.input.size(), size_t(ENDPOINT_EFFECT_SETTINGS_SIZE));
            ULONG64 ullAddress;
            memcpy(&ullAddress, pbRecord, sizeof(ullAddress));
            EXPECT_EQ(ullAddress, reinterpret_cast<ULONG_PTR>(info.m_pwszDeviceId));
            EXPECT_EQ(memcmp(pbRecord + 100, driver.abTrailer, ENDPOINT_TRAILER_SIZE), 0);
            pbRecord += 8;
        } else {
            ASSERT_EQ(request.dwCode, DWORD(IOCTL_SET_EFFECT_SETTINGS));
            ASSERT_EQ(request.input.size(), size_t(EFFECT_SETTINGS_SIZE));
        }
        for (size_t offset = 0; offset < EFFECT_SETTINGS_SIZE; offset += 4) {
            SCOPED_TRACE(testing::Message() << "word at +" << offset);
            ULONG ulExpected = WordAt(&driver.record, offset);
            for (const auto& change : changes) {
                if (change.offset == offset) {
                    ulExpected = change.value;
                }
            }
            EXPECT_EQ(WordAt(pbRecord, offset), ulExpected);
        }
        EXPECT_EQ(memcmp(pbRecord, &info.m_Link.m_Settings, EFFECT_SETTINGS_SIZE), 0);
    }
};

TEST_F(WriteBackTest, EachActionSendsTheWholeRecordWithItsWordsChanged) {
    const struct {
        const char* pszCase;
        ULONG ulVersion;
        BOOL bHeadphoneMode;
        Action action;
        int iValue;
        std::vector<WordChange> changes;
        BOOL bSse, bHeadphone, bNaturalBass;
    } cases[] = {
        {"headphone, ticked", 1, TRUE, Action::Spatial, 1, {{52, 1}, {4, 1}, {20, 1}}, 1, 1, 1},
        {"headphone, cleared", 1, TRUE, Action::Spatial, 0, {{52, 0}, {4, 0}, {20, 0}}, 1, 0, 1},
        {"speaker, cleared", 1, FALSE, Action::Spatial, 0, {{44, 0}}, 0, 0, 1},
        {"speaker, ticked", 0, FALSE, Action::Spatial, 1, {{44, 1}}, 1, 0, 1},
        {"natural bass cleared", 3, FALSE, Action::NaturalBass, 0, {{60, 0}}, 1, 0, 0},
        {"natural bass ticked, headphone", 1, TRUE, Action::NaturalBass, 1, {{60, 1}}, 1, 0, 1},
        {"level 0", 1, FALSE, Action::BassBoost, 0, {{68, 0}}, 1, 0, 1},
        {"level 6", 0xFFFFFFFF, FALSE, Action::BassBoost, 6, {{68, 6}}, 1, 0, 1},
        {"v2 headphone ticked", 2, TRUE, Action::Spatial, 1, {{52, 1}, {4, 1}, {20, 1}}, 1, 1, 1},
        {"v2 speaker cleared", 2, FALSE, Action::Spatial, 0, {{44, 0}}, 0, 0, 1},
        {"v2 natural bass cleared", 2, FALSE, Action::NaturalBass, 0, {{60, 0}}, 1, 0, 0},
        {"v2 level 6", 2, FALSE, Action::BassBoost, 6, {{68, 6}}, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        Read(c.ulVersion);
        info.m_bHeadphoneMode = c.bHeadphoneMode;
        Act(c.action, c.iValue);
        ExpectOneSet(c.ulVersion, c.changes);
        EXPECT_EQ(info.m_bSseOn, c.bSse);
        EXPECT_EQ(info.m_bHeadphoneOn, c.bHeadphone);
        EXPECT_EQ(info.m_bNaturalBassOn, c.bNaturalBass);
    }
}

TEST_F(WriteBackTest, Version2SendsTheEmptyIdAddressWhenNoIdWasObtained) {
    audio.bNoDefault = true;
    Read(2);
    ASSERT_STREQ(info.m_pwszDeviceId, L"");
    Act(Action::BassBoost, 2);
    ExpectOneSet(2, {{68, 2}});
}

TEST_F(WriteBackTest, NoDeviceSendsNothingButKeepsTheChange) {
    Read(1);
    os.pathErrors.clear();
    os.platformMembers.clear();
    ASSERT_FALSE(info.m_Link.Open());
    info.m_bRecordValid = TRUE; // as if the read had come before the device went
    info.m_bHeadphoneMode = FALSE;
    Act(Action::Spatial, 0);
    EXPECT_TRUE(os.ioctls.empty());
    EXPECT_EQ(info.m_Link.m_bError, FALSE);
    EXPECT_EQ(info.m_bSseOn, FALSE);
    EXPECT_EQ(info.m_Link.m_Settings.ulSseEnable, 0u);
    EXPECT_EQ(info.OnApply(), TRUE);
}

TEST_F(WriteBackTest, FailingSetIsRecordedAndTheNextActionSendsAgain) {
    Read(2);
    driver.dwSetError = ERROR_DEVICE_NOT_CONNECTED;
    Act(Action::NaturalBass, 0);
    EXPECT_EQ(info.m_Link.m_bError, TRUE);
    EXPECT_EQ(info.m_Link.m_dwLastError, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(info.m_bNaturalBassOn, FALSE);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_NATURAL_BASS), UINT(BST_UNCHECKED));
    driver.dwSetError = 0;
    Act(Action::BassBoost, 5);
    EXPECT_EQ(driver.CountSets(), 2u);
}

TEST_F(WriteBackTest, NothingIsSentWithoutAGoodRead) {
    // Before any read, and after one that failed (the endpoint read has
    // cleared the record by then), the record is not the driver's.
    ASSERT_TRUE(info.m_Link.Open());
    Act(Action::BassBoost, 4);
    EXPECT_EQ(driver.CountSets(), 0u);
    Read(2);
    driver.dwGetError = ERROR_GEN_FAILURE;
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), E_FAIL);
    Act(Action::NaturalBass, 1);
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(WriteBackTest, ActionDuringARefreshIsAppliedWhenItEnds) {
    Read(1);
    info.m_bHeadphoneMode = FALSE;
    info.m_Gate.EnterRefresh();
    Act(Action::Spatial, 0);
    Act(Action::BassBoost, 1);
    Act(Action::BassBoost, 2); // the later level wins
    EXPECT_EQ(driver.CountSets(), 0u);
    // The refresh showed the driver's state meanwhile.
    CheckDlgButton(hDlg, IDC_SPATIAL, BST_CHECKED);
    info.m_Gate.LeaveRefresh(hDlg);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, hDlg, WM_APP_RUN_PENDING, WM_APP_RUN_PENDING, PM_REMOVE));
    RunPendingActions(&info, hDlg, true);
    ASSERT_EQ(driver.CountSets(), 2u);
    EXPECT_EQ(WordAt(os.ioctls.back().input.data(), 44), 0u);
    EXPECT_EQ(WordAt(os.ioctls.back().input.data(), 68), 2u);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_SPATIAL), UINT(BST_UNCHECKED));
    char szText[16];
    GetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szText, sizeof(szText));
    EXPECT_STREQ(szText, "2");
    // Nothing is left filed.
    RunPendingActions(&info, hDlg, true);
    EXPECT_EQ(driver.CountSets(), 2u);
}
