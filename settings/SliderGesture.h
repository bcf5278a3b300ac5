// The user's hand on the Bass Boost slider (UI thread only): when a gesture
// is under way, and the driver state it belongs to. It knows the slider's
// keys, button, focus and capture, and nothing of what is sent; the dialog
// holds it and tells the handlers what it decides.
//
// A gesture begins with the first move the slider reports while it handles
// a key or the left button going down on it, or while it holds the mouse
// capture (a drag). It takes the driver state in view then as its tag: its
// moves belong to that state. It ends, and its level is written once, at
// the first of these, whichever message reports it:
//  1. the slider's end-track;
//  2. a key coming up, of either kind: WM_KEYUP, or WM_SYSKEYUP for a key
//     released while Alt is down, which the slider leaves alone;
//  3. the left button coming up on the slider;
//  4. the slider losing the keyboard focus;
//  5. the slider losing the mouse capture;
//  6. the slider being greyed;
//  7. a move that comes with no key or button going down and no capture;
//  8. a refresh that finds it under way while no key and no mouse button of
//     this thread is down;
//  9. the window closing.
// The slider's own drag or page repeat outlives a lost capture (its drag
// then follows the pointer with no button down): at 5 and 6 the control's
// own drag ends too (while another window of this thread holds the capture,
// at the slider's next move or repeat instead, unless a press on the slider
// begins its drag anew first), and a thumb-track of no gesture writes
// nothing.
#pragma once

#include <windows.h>

// What the handlers need of the gesture: whether one holds the slider, and
// the driver state it began on.
struct SliderHold {
    bool bHeld = false;
    ULONG ulTag = 0;
};

class CSliderGesture {
public:
    // Around the slider's own handling of a key or the button going down:
    // the moves it reports meanwhile are the hand's.
    class Press {
    public:
        explicit Press(CSliderGesture& gesture) : m_gesture(gesture) { ++m_gesture.m_cPresses; }
        ~Press() { --m_gesture.m_cPresses; }
        Press(const Press&) = delete;
        Press& operator=(const Press&) = delete;

    private:
        CSliderGesture& m_gesture;
    };

    // Around what the program makes the slider do to leave its own drag:
    // what it reports meanwhile is not the user's.
    class Quiet {
    public:
        explicit Quiet(CSliderGesture& gesture) : m_gesture(gesture) { ++m_gesture.m_cQuiet; }
        ~Quiet() { --m_gesture.m_cQuiet; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        CSliderGesture& m_gesture;
    };

    // The messages inside whose handling the slider's moves are the hand's.
    static bool IsPress(UINT uMsg) { return uMsg == WM_KEYDOWN || uMsg == WM_LBUTTONDOWN; }
    // What a message to the slider ends, once the control has handled it
    // (it may have ended the gesture itself, with its end-track): ends 2 to
    // 6, and with 5 and 6 the control's own drag.
    enum class Ending { None, Gesture, GestureAndDrag };
    static Ending EndingOf(UINT uMsg, WPARAM wParam);

    // A move the slider reports (anything but its end-track), with whether
    // the slider holds the mouse capture.
    enum class Move {
        OfGesture, // begins a gesture or goes on with the one under way
        Last,      // no key, button or capture carries it: the gesture ends
        Lone,      // no gesture is under way, and none begins
    };
    Move Classify(bool bSliderHasCapture) const;

    void Begin(ULONG ulTag);
    void End() { m_hold = SliderHold(); }
    // A new window: nothing of an earlier one's gesture.
    void Reset() { *this = CSliderGesture(); }

    bool IsUnderWay() const { return m_hold.bHeld; }
    const SliderHold& Hold() const { return m_hold; }
    bool IsQuiet() const { return m_cQuiet != 0; }
    // The slider's own drag outlived a lost capture and could not be ended
    // then (another window of this thread held the capture).
    bool DragLeftBehind() const { return m_bDragLeftBehind; }
    void SetDragLeftBehind(bool bLeft) { m_bDragLeftBehind = bLeft; }

    // True while a key or a mouse button is down, as this thread last saw
    // its input; the guard of end 8.
    static bool HandIsDown();

private:
    SliderHold m_hold;
    int m_cPresses = 0;
    int m_cQuiet = 0;
    bool m_bDragLeftBehind = false;
};
