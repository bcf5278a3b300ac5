#include <gtest/gtest.h>

#include "HandDown.h"
#include "SliderGesture.h"

// A move is the hand's inside a key or button press or with the capture;
// once a gesture is under way, a move outside both ends it; with none, a
// move outside both is another program's.
TEST(SliderGesture, AMoveIsTheHandsOnlyInsideAPressOrWithTheCapture) {
    CSliderGesture gesture;
    EXPECT_EQ(gesture.Classify(false), CSliderGesture::Move::Lone);
    EXPECT_EQ(gesture.Classify(true), CSliderGesture::Move::OfGesture);
    {
        const CSliderGesture::Press press(gesture);
        EXPECT_EQ(gesture.Classify(false), CSliderGesture::Move::OfGesture);
    }
    gesture.Begin(4);
    EXPECT_TRUE(gesture.IsUnderWay());
    EXPECT_EQ(gesture.Classify(false), CSliderGesture::Move::Last);
    EXPECT_EQ(gesture.Classify(true), CSliderGesture::Move::OfGesture);
    gesture.End();
    EXPECT_FALSE(gesture.IsUnderWay());
    EXPECT_EQ(gesture.Classify(false), CSliderGesture::Move::Lone);
}

// A gesture keeps the driver state it began on, whatever its later moves
// come with, until it ends.
TEST(SliderGesture, AGestureKeepsTheTagItBeganWith) {
    CSliderGesture gesture;
    gesture.Begin(4);
    gesture.Begin(9);
    EXPECT_EQ(gesture.Hold().ulTag, 4u);
    EXPECT_TRUE(gesture.Hold().bHeld);
    gesture.End();
    EXPECT_FALSE(gesture.Hold().bHeld);
    gesture.Begin(9);
    EXPECT_EQ(gesture.Hold().ulTag, 9u);
    gesture.Reset();
    EXPECT_FALSE(gesture.IsUnderWay());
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
