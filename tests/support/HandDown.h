// A user's hand holding keys or buttons down, for tests that dispatch input
// messages themselves.
#pragma once

#include <windows.h>
#include <string.h>
#include <initializer_list>

// This thread's input state with these keys or buttons down, as a user's
// hand leaves it: the messages a test dispatches itself change nothing of
// it. The state before comes back at the end of the scope.
class HandDown {
public:
    explicit HandDown(std::initializer_list<BYTE> vks) {
        GetKeyboardState(m_abBefore);
        BYTE abDown[256];
        memcpy(abDown, m_abBefore, sizeof(abDown));
        for (BYTE vk : vks) {
            abDown[vk] |= 0x80;
        }
        SetKeyboardState(abDown);
    }
    ~HandDown() { SetKeyboardState(m_abBefore); }
    HandDown(const HandDown&) = delete;
    HandDown& operator=(const HandDown&) = delete;

private:
    BYTE m_abBefore[256];
};
