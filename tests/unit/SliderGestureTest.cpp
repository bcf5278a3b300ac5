#include <gtest/gtest.h>

#include "HandDown.h"
#include "SliderGesture.h"

#include <commctrl.h>

namespace {

using Write = SliderStep::Write;

// A window of this thread to stand for the slider, which may take the mouse.
class SliderWindow {
public:
    SliderWindow()
        : m_hWnd(CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr)) {}
    ~SliderWindow() { DestroyWindow(m_hWnd); }
    SliderWindow(const SliderWindow&) = delete;
    SliderWindow& operator=(const SliderWindow&) = delete;
    HWND Handle() const { return m_hWnd; }

private:
    HWND m_hWnd;
};

} // namespace

// A move is the hand's inside a key or button press or with the capture;
// once a gesture is under way, a move outside both ends it, writing its level
// once on the state it began on; with none, a move outside both is another
// program's.
TEST(SliderGesture, AMoveIsTheHandsOnlyInsideAPressOrWithTheCapture) {
    CSliderGesture gesture;
    EXPECT_EQ(gesture.Report(TB_PAGEUP, 2, false, 1).write, Write::LoneLevel);
    EXPECT_EQ(gesture.Report(TB_THUMBTRACK, 2, false, 1).write, Write::Nothing);
    EXPECT_FALSE(gesture.HoldsSlider());

    SliderStep step = gesture.Report(TB_THUMBTRACK, 3, true, 4);
    EXPECT_EQ(step.write, Write::Level);
    EXPECT_TRUE(step.hold.bHeld);
    EXPECT_EQ(step.hold.ulTag, 4u);
    EXPECT_TRUE(gesture.HoldsSlider());
    EXPECT_EQ(gesture.Report(TB_PAGEUP, 4, true, 9).write, Write::Nothing) << "a page move wrote";

    step = gesture.Report(TB_PAGEUP, 5, false, 9);
    EXPECT_EQ(step.write, Write::Level);
    EXPECT_EQ(step.hold.ulTag, 4u);
    EXPECT_FALSE(gesture.HoldsSlider());
    EXPECT_EQ(gesture.Report(TB_PAGEUP, 5, false, 9).write, Write::LoneLevel);
}

// Everything a press produces is its gesture's, with the state in view as
// the key or the button went down, until the hand has let go and the slider
// has given up the mouse: the end-track at the button's release writes, the
// one at the capture's loss, with the same level, does not; a key's end-track
// during a drag writes, and the drag goes on.
TEST(SliderGesture, APressIsOneGestureUntilTheSliderGivesUpTheMouse) {
    const SliderWindow slider;
    HWND hSlider = slider.Handle();
    ASSERT_NE(hSlider, nullptr);
    CSliderGesture gesture;
    {
        const CSliderGesture::Press press(gesture, hSlider, WM_LBUTTONDOWN, MK_LBUTTON, 4);
        SetCapture(hSlider);
    }
    ASSERT_EQ(GetCapture(), hSlider);
    EXPECT_TRUE(gesture.HoldsSlider()) << "a press on the thumb that has not moved yet";
    EXPECT_EQ(gesture.Report(TB_ENDTRACK, 3, true, 9).hold.ulTag, 4u) << "a key during the drag";
    EXPECT_TRUE(gesture.HoldsSlider());
    EXPECT_EQ(gesture.Report(TB_THUMBTRACK, 5, true, 9).hold.ulTag, 4u);
    const SliderStep release = gesture.Report(TB_ENDTRACK, 5, true, 9);
    EXPECT_EQ(release.write, Write::Level);
    EXPECT_EQ(release.hold.ulTag, 4u);
    EXPECT_TRUE(gesture.HoldsSlider());
    ReleaseCapture();
    EXPECT_EQ(gesture.Report(TB_ENDTRACK, 5, false, 9).write, Write::Nothing);
    EXPECT_FALSE(gesture.HoldsSlider());
    const SliderStep captureLost = gesture.After(WM_CAPTURECHANGED, 0, 5, false);
    EXPECT_EQ(captureLost.write, Write::Nothing);
    EXPECT_TRUE(captureLost.bEndDrag);

    // A key of the slider's begins one even where it cannot move the thumb;
    // another key, none.
    { const CSliderGesture::Press press(gesture, hSlider, WM_KEYDOWN, 'A', 7); }
    EXPECT_FALSE(gesture.HoldsSlider());
    { const CSliderGesture::Press press(gesture, hSlider, WM_KEYDOWN, VK_END, 7); }
    { const CSliderGesture::Press repeat(gesture, hSlider, WM_KEYDOWN, VK_END, 8); }
    EXPECT_TRUE(gesture.HoldsSlider());
    {
        const HandDown hand({VK_END});
        EXPECT_EQ(gesture.AtRefresh(6).write, Write::Nothing) << "the key is still down";
    }
    const SliderStep end = gesture.AtRefresh(6);
    EXPECT_EQ(end.write, Write::Level);
    EXPECT_EQ(end.hold.ulTag, 7u);
    EXPECT_EQ(gesture.AtClose(6).write, Write::Nothing);
}

TEST(SliderGesture, TheHandIsDownWhileAKeyOrAButtonIs) {
    EXPECT_FALSE(CSliderGesture::HandIsDown());
    for (BYTE vk : {BYTE(VK_RIGHT), BYTE(VK_LBUTTON), BYTE(VK_MENU)}) {
        SCOPED_TRACE(vk);
        const HandDown hand({vk});
        EXPECT_TRUE(CSliderGesture::HandIsDown());
    }
    EXPECT_FALSE(CSliderGesture::HandIsDown());
}
