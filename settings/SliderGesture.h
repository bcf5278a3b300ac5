// The user's hand on the Bass Boost slider (UI thread only): when a gesture
// is under way, the driver state it belongs to, and what each message the
// slider gets or reports means for the driver. It knows the slider's keys,
// button, focus and capture, and nothing of what is sent; the dialog hands
// it every message and carries out the step it answers.
//
// A gesture begins when one of the slider's keys goes down on it, or the
// left button goes down on it and the slider takes the mouse capture (or
// reports a move meanwhile), or with a move the slider reports while it
// holds the capture. It takes the driver state in view when the key or the
// button went down as its tag, and everything it reports from then on is
// the gesture's: its level goes to that state only, and a change of state
// in between drops it (the gate files it with the tag, SettingsGate.cpp
// rule 4; the queue sends only the current state's, ActionQueue.cpp rule
// 3). A drag writes at each thumb-track. Its ends, at each of which the
// level the thumb shows is written once:
//  1. the slider's end-track (Report);
//  2. a key coming up, of either kind: WM_KEYUP, or WM_SYSKEYUP for a key
//     released while Alt is down, which the slider leaves alone (After);
//  3. the left button coming up on the slider (After);
//  4. the slider losing the keyboard focus (After);
//  5. the slider losing the mouse capture (After);
//  6. the slider being greyed (After);
//  7. a move that comes with no key or button going down and no capture
//     (Report);
//  8. a refresh that finds it under way while no key and no mouse button of
//     this thread is down (AtRefresh, which the dialog calls when a refresh
//     asks it to show a setting);
//  9. the window closing (AtClose, from the dialog's close sequence).
// The gesture ends at the first of them, unless the slider still holds the
// mouse capture: a press goes on until the slider has given it up (the
// end-track at the button's release comes before that, the second at the
// capture's loss), and so does its gesture, its state with it. An end that
// would write the very level the gesture's previous end wrote, with nothing
// written since, writes nothing: so a press ends with one write (also of a
// level the driver refused, which is not sent again), a key or press that
// moves nothing writes the level it leaves, once, and a key coming up
// during a drag writes, and the drag goes on.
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

// What the dialog is to do once the gesture has taken a message.
struct SliderStep {
    enum class Write {
        Nothing,
        Level,     // the slider's level, on the state of hold (or, with no
                   // gesture, on the current one)
        LoneLevel, // the slider's level, if it is not the one in view
    };
    Write write = Write::Nothing;
    SliderHold hold;
    bool bEndDrag = false; // end the control's own drag (ends 5 and 6)
};

class CSliderGesture {
public:
    // Around the slider's own handling of a key or the button going down:
    // what it reports meanwhile is the hand's. ulTagInView: the driver state
    // the window shows as the key or the button goes down.
    class Press {
    public:
        Press(CSliderGesture& gesture, HWND hSlider, UINT uMsg, WPARAM wParam, ULONG ulTagInView);
        ~Press();
        Press(const Press&) = delete;
        Press& operator=(const Press&) = delete;

    private:
        CSliderGesture& m_gesture;
        HWND m_hSlider;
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
    // The keys the slider moves by, and ends with an end-track.
    static bool IsSliderKey(WPARAM vk);

    // A notification the slider sent (ends 1 and 7), with whether it holds
    // the mouse capture; ulTagInView, the state in view, for a gesture that
    // begins with it.
    // lLevel, in these, is the level the slider shows.
    SliderStep Report(WORD wCode, LONG lLevel, bool bSliderHasCapture, ULONG ulTagInView);
    // Whether a message to the slider may end a gesture (ends 2 to 6), and
    // so is to be handed to After.
    static bool MayEnd(UINT uMsg, WPARAM wParam);
    // A message to the slider, once the control has handled it (ends 2 to
    // 6).
    SliderStep After(UINT uMsg, WPARAM wParam, LONG lLevel, bool bSliderHasCapture);
    // A refresh is about to show a setting (end 8).
    SliderStep AtRefresh(LONG lLevel);
    // The window closes (end 9).
    SliderStep AtClose(LONG lLevel);
    // A new window: nothing of an earlier one's gesture.
    void Reset() { *this = CSliderGesture(); }

    bool HoldsSlider() const { return m_hold.bHeld; }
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
    void Begin(ULONG ulTag);
    // One of the gesture's ends; the gesture with it, unless the slider
    // still holds the capture.
    SliderStep End(LONG lLevel, bool bSliderHasCapture);

    SliderHold m_hold;
    // The level the gesture's last end wrote, while nothing went out since.
    bool m_bEndWritten = false;
    LONG m_lEndLevel = 0;
    int m_cPresses = 0;
    ULONG m_ulPressTag = 0;
    int m_cQuiet = 0;
    bool m_bDragLeftBehind = false;
};
