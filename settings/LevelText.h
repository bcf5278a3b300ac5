// The Bass Boost levels a driver takes, and the decimal text of a level.
#pragma once

#include <stdlib.h>

// The slider's range, as every refresh sets it.
constexpr long kBassBoostMinLevel = 0;
constexpr long kBassBoostMaxLevel = 6;

constexpr long ClampBassBoostLevel(long lLevel) {
    return lLevel < kBassBoostMinLevel   ? kBassBoostMinLevel
           : lLevel > kBassBoostMaxLevel ? kBassBoostMaxLevel
                                         : lLevel;
}

// The text for any 32-bit value: a driver may report one outside the range.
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
