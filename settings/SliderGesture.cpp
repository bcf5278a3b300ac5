#include "SliderGesture.h"

CSliderGesture::Move CSliderGesture::Classify(bool bSliderHasCapture) const {
    if (m_cPresses != 0 || bSliderHasCapture) {
        return Move::OfGesture;
    }
    return m_hold.bHeld ? Move::Last : Move::Lone;
}

CSliderGesture::Ending CSliderGesture::EndingOf(UINT uMsg, WPARAM wParam) {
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

void CSliderGesture::Begin(ULONG ulTag) {
    if (!m_hold.bHeld) {
        m_hold.bHeld = true;
        m_hold.ulTag = ulTag;
    }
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
