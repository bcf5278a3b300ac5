#include "SliderGesture.h"

#include <commctrl.h>

namespace {

// What a message to the slider ends, once the control has handled it:
// ends 2 to 6, and with 5 and 6 the control's own drag.
enum class Ending { None, Gesture, GestureAndDrag };

Ending EndingOf(UINT uMsg, WPARAM wParam) {
    switch (uMsg) {
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_LBUTTONUP:
    case WM_KILLFOCUS:
        return Ending::Gesture;
    case WM_CAPTURECHANGED:
        return Ending::GestureAndDrag;
    case WM_ENABLE:
        return wParam ? Ending::None : Ending::GestureAndDrag;
    default:
        return Ending::None;
    }
}

} // namespace

CSliderGesture::Press::Press(CSliderGesture& gesture, HWND hSlider, UINT uMsg, WPARAM wParam,
                             ULONG ulTagInView)
    : m_gesture(gesture), m_hSlider(hSlider) {
    if (m_gesture.m_cPresses++ != 0 || m_gesture.m_hold.bHeld) {
        return; // a key repeating, or a press within the gesture: its tag stays
    }
    m_gesture.m_ulPressTag = ulTagInView;
    // Also a key that cannot move the thumb (Right at the end) is the
    // gesture's: its end-track comes at the key-up.
    if (uMsg == WM_KEYDOWN && IsSliderKey(wParam)) {
        m_gesture.Begin(ulTagInView);
    }
}

CSliderGesture::Press::~Press() {
    // A press that took the mouse (on the thumb, or the channel) goes on
    // until the slider gives it up, also when it has not moved yet.
    if (--m_gesture.m_cPresses == 0 && m_hSlider != nullptr && GetCapture() == m_hSlider) {
        m_gesture.Begin(m_gesture.m_ulPressTag);
    }
}

bool CSliderGesture::MayEnd(UINT uMsg, WPARAM wParam) {
    return EndingOf(uMsg, wParam) != Ending::None;
}

bool CSliderGesture::IsSliderKey(WPARAM vk) {
    switch (vk) {
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END:
        return true;
    default:
        return false;
    }
}

SliderStep CSliderGesture::Report(WORD wCode, LONG lLevel, bool bSliderHasCapture,
                                  ULONG ulTagInView) {
    SliderStep step;
    if (wCode == TB_ENDTRACK) {
        if (m_hold.bHeld) {
            return End(lLevel, bSliderHasCapture);
        }
        // No gesture's: a key-up whose key went down elsewhere, or another
        // program's; the level the slider shows goes out.
        step.write = SliderStep::Write::Level;
        return step;
    }
    if (m_cPresses != 0 || bSliderHasCapture) {
        Begin(m_cPresses != 0 ? m_ulPressTag : ulTagInView);
        // A drag writes as it goes; a key or a press on the channel at its
        // end.
        if (wCode == TB_THUMBTRACK) {
            step.write = SliderStep::Write::Level;
            step.hold = m_hold;
            m_bEndWritten = false;
        }
        return step;
    }
    if (m_hold.bHeld) {
        return End(lLevel, false);
    }
    // A thumb-track of no gesture is the control's drag outliving its
    // capture; any other move is what another program set.
    if (wCode != TB_THUMBTRACK) {
        step.write = SliderStep::Write::LoneLevel;
    }
    return step;
}

SliderStep CSliderGesture::After(UINT uMsg, WPARAM wParam, LONG lLevel, bool bSliderHasCapture) {
    const Ending ending = EndingOf(uMsg, wParam);
    SliderStep step;
    if (ending == Ending::None) {
        return step;
    }
    if (m_hold.bHeld) {
        step = End(lLevel, bSliderHasCapture);
    }
    step.bEndDrag = ending == Ending::GestureAndDrag;
    return step;
}

SliderStep CSliderGesture::AtRefresh(LONG lLevel) {
    if (m_hold.bHeld && !HandIsDown()) {
        return End(lLevel, false);
    }
    return SliderStep();
}

SliderStep CSliderGesture::AtClose(LONG lLevel) {
    return m_hold.bHeld ? End(lLevel, false) : SliderStep();
}

void CSliderGesture::Begin(ULONG ulTag) {
    if (!m_hold.bHeld) {
        m_hold.bHeld = true;
        m_hold.ulTag = ulTag;
        m_bEndWritten = false;
    }
}

SliderStep CSliderGesture::End(LONG lLevel, bool bSliderHasCapture) {
    SliderStep step;
    step.hold = m_hold; // still held while it goes out: the gesture's last move
    if (!m_bEndWritten || lLevel != m_lEndLevel) {
        step.write = SliderStep::Write::Level;
        m_bEndWritten = true;
        m_lEndLevel = lLevel;
    }
    if (!bSliderHasCapture) {
        m_hold = SliderHold();
    }
    return step;
}

bool CSliderGesture::HandIsDown() {
    BYTE abKeys[256];
    if (!GetKeyboardState(abKeys)) {
        return true; // unknown: the gesture is left to its other ends
    }
    for (BYTE bKey : abKeys) {
        if ((bKey & 0x80) != 0) {
            return true;
        }
    }
    return false;
}
