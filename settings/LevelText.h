// The decimal text of a Bass Boost level, for any 32-bit value.
#pragma once

#include <stdlib.h>

class LevelText {
public:
    explicit LevelText(long lLevel) {
        // Room for "-2147483648" and the terminator, so it never fails.
        _itoa_s(static_cast<int>(lLevel), m_szText, sizeof(m_szText), 10);
    }
    const char* psz() const { return m_szText; }

private:
    char m_szText[12];
};
