#include <gtest/gtest.h>

#include <string>
#include "ShownSettings.h"
#include "TestDialog.h"

// The view over the real template's controls, with no controller: what it
// is told of the driver and of the user, and what the controls then show.
class ShownSettingsTest : public ::testing::Test {
protected:
    HWND hDlg = nullptr;
    CShownSettings shown;

    void SetUp() override {
        hDlg = CreateSettingsDialog(InertDlgProc);
        ASSERT_NE(hDlg, nullptr);
        SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
    }
    void TearDown() override { DestroyWindow(hDlg); }

    std::string Text(int id) const {
        char sz[64] = "";
        GetDlgItemTextA(hDlg, id, sz, sizeof(sz));
        return sz;
    }
    LRESULT Position() const { return SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_GETPOS, 0, 0); }
    bool Ticked(int id) const { return IsDlgButtonChecked(hDlg, id) == BST_CHECKED; }
};

// The spatial box's label, tick and mode come from one target's value
// together, and a spatial click then drives that target.
TEST_F(ShownSettingsTest, TheSpatialBoxShowsOneModeWholeAndClicksDriveIt) {
    shown.ShowDriverValue(hDlg, SettingsTarget::Headphone, 1, false, false);
    EXPECT_EQ(Text(IDC_SPATIAL), kHeadphoneLabel);
    EXPECT_TRUE(Ticked(IDC_SPATIAL));
    EXPECT_EQ(shown.SpatialTarget(), SettingsTarget::Headphone);
    shown.ShowDriverValue(hDlg, SettingsTarget::Sse, 0, false, false);
    EXPECT_EQ(Text(IDC_SPATIAL), kSpeakerLabel);
    EXPECT_FALSE(Ticked(IDC_SPATIAL));
    EXPECT_EQ(shown.SpatialTarget(), SettingsTarget::Sse);
}

// While an action waits, the control keeps the user's choice; a gesture's
// slider is left alone; otherwise the driver's value shows, and it is the
// level in view.
TEST_F(ShownSettingsTest, TheDriversValueShowsUnlessTheUsersChoiceWaitsOrAGestureHolds) {
    shown.ShowDriverValue(hDlg, SettingsTarget::BassBoost, 5, false, false);
    EXPECT_EQ(Position(), 5);
    EXPECT_EQ(Text(IDC_BASS_BOOST_VALUE), "5");
    EXPECT_EQ(shown.LevelInView(false), 5);

    shown.NoteChoice(SettingsAction{SettingsTarget::BassBoost, 2}, true);
    shown.ShowDriverValue(hDlg, SettingsTarget::BassBoost, 3, true, false);
    EXPECT_EQ(Position(), 2);
    EXPECT_EQ(Text(IDC_BASS_BOOST_VALUE), "2");
    EXPECT_EQ(shown.LevelInView(true), 2);
    EXPECT_EQ(shown.LevelInView(false), 3) << "the driver's level is the refresh's";

    SendDlgItemMessageA(hDlg, IDC_BASS_BOOST, TBM_SETPOS, TRUE, 6);
    shown.ShowDriverValue(hDlg, SettingsTarget::BassBoost, 1, false, true);
    EXPECT_EQ(Position(), 6) << "a refresh moved a slider a gesture holds";
    EXPECT_EQ(shown.LevelInView(false), 1);

    shown.NoteTaken(SettingsAction{SettingsTarget::BassBoost, 4});
    EXPECT_EQ(shown.LevelInView(false), 4);
}

// After what waited has gone: a held-back action that could not go out puts
// the driver's state back on its control; one that went out, or one no
// refresh held back, leaves the user's choice.
TEST_F(ShownSettingsTest, AHeldBackActionThatCouldNotGoOutGivesTheControlBack) {
    shown.ShowDriverValue(hDlg, SettingsTarget::NaturalBass, 1, false, false);
    shown.ShowDriverValue(hDlg, SettingsTarget::BassBoost, 3, false, false);
    const struct {
        const char* pszCase;
        bool bHeldBack;
        bool bNotSent;
        bool bBack; // the driver's state shown again
    } cases[] = {
        {"held back, not sent", true, true, true},
        {"held back, sent", true, false, false},
        {"not held back, not sent", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CheckDlgButton(hDlg, IDC_NATURAL_BASS, BST_UNCHECKED);
        shown.NoteChoice(SettingsAction{SettingsTarget::NaturalBass, 0}, c.bHeldBack);
        bool abNotSent[kSettingsTargets] = {};
        abNotSent[static_cast<int>(SettingsTarget::NaturalBass)] = c.bNotSent;
        shown.PutBackWhatWasNotSent(hDlg, abNotSent, false);
        EXPECT_EQ(Ticked(IDC_NATURAL_BASS), c.bBack);
        EXPECT_EQ(Position(), 3) << "a control with no action changed";
    }
}

// What the refresh's thread offers is taken once; nothing offered, nothing
// taken, so a message of the hand-off's number from elsewhere shows nothing.
TEST_F(ShownSettingsTest, AnOfferIsTakenOnceAndOnlyWhenMade) {
    SettingsTarget target = SettingsTarget::Sse;
    LONG lValue = 0;
    EXPECT_FALSE(shown.TakeOffer(&target, &lValue));
    shown.Offer(SettingsTarget::BassBoost, 6);
    ASSERT_TRUE(shown.TakeOffer(&target, &lValue));
    EXPECT_EQ(target, SettingsTarget::BassBoost);
    EXPECT_EQ(lValue, 6);
    EXPECT_FALSE(shown.TakeOffer(&target, &lValue));
    shown.Offer(SettingsTarget::NaturalBass, 1);
    shown.Withdraw();
    EXPECT_FALSE(shown.TakeOffer(&target, &lValue)) << "a withdrawn offer was taken";
}
