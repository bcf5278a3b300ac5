/*
 * Checks the two conversions of the driver protocol: BuildEndpointIdInput, which lays an endpoint
 * ID out as a fixed block of 150 bytes, and DecodePlatformFlags, which maps flag bits to a tier.
 * The block is filled with 0xCC before each build, so a byte the builder leaves alone shows up as
 * neither text nor zero.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include "DriverProtocol.h"

namespace {

std::wstring IdOfLength(size_t cUnits) {
    std::wstring id;
    for (size_t i = 0; i < cUnits; ++i) {
        // Units above 0xFF show that both bytes of a unit land in order.
        id.push_back(static_cast<wchar_t>(i % 2 ? 0x0100 + i : L'a' + i % 26));
    }
    return id;
}

// Expects each unit in little-endian order: 0x0101 at index 1 gives 0x01 at byte 2 and 0x01 at
// byte 3.
void ExpectUnitsAt(const BYTE* pbInput, const std::wstring& units) {
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pbInput[2 * i], units[i] & 0xFF);
        EXPECT_EQ(pbInput[2 * i + 1], units[i] >> 8);
    }
}

size_t CountZeroBytes(const BYTE* pb, size_t cb) {
    size_t c = 0;
    for (size_t i = 0; i < cb; ++i) {
        c += pb[i] == 0;
    }
    return c;
}

} // namespace

TEST(EndpointIdInput, ShortIdIsTextThenNulThenZeroes) {
    const std::wstring id = IdOfLength(55);
    BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
    memset(abInput, 0xCC, sizeof(abInput));
    BuildEndpointIdInput(id.c_str(), abInput);
    ExpectUnitsAt(abInput, id);
    // 110 bytes of text, a 2-byte NUL and 38 zero bytes.
    EXPECT_EQ(CountZeroBytes(abInput + 110, 40), 40u);
}

TEST(EndpointIdInput, LongIdIsCutTo74UnitsAndNul) {
    // 74 units are 148 bytes and fit exactly with the 2-byte NUL; 75 is the first length that is
    // cut.
    for (size_t cUnits : {74u, 75u, 80u, 200u}) {
        SCOPED_TRACE(cUnits);
        const std::wstring id = IdOfLength(cUnits);
        BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
        memset(abInput, 0xCC, sizeof(abInput));
        BuildEndpointIdInput(id.c_str(), abInput);
        ExpectUnitsAt(abInput, id.substr(0, 74));
        EXPECT_EQ(abInput[148], 0);
        EXPECT_EQ(abInput[149], 0);
    }
}

TEST(EndpointIdInput, MissingIdIsAllZero) {
    BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
    memset(abInput, 0xCC, sizeof(abInput));
    BuildEndpointIdInput(nullptr, abInput);
    EXPECT_EQ(CountZeroBytes(abInput, sizeof(abInput)), sizeof(abInput));
}

TEST(PlatformFlags, DecodeToTier) {
    // Bit 4 is tested before bit 8: 12 has both and gives HomeTheater, while 0xFFFFFFFB lacks only
    // bit 4 and gives SoundRoom. Other bits have no effect, so 16 and 3 give None.
    const struct {
        ULONG ulFlags;
        EffectTier tier;
    } cases[] = {
        {4, EffectTier::HomeTheater},
        {8, EffectTier::SoundRoom},
        {12, EffectTier::HomeTheater},
        {0xFFFFFFFF, EffectTier::HomeTheater},
        {0xFFFFFFFB, EffectTier::SoundRoom},
        {0, EffectTier::None},
        {16, EffectTier::None},
        {3, EffectTier::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ulFlags);
        EXPECT_EQ(DecodePlatformFlags(c.ulFlags), c.tier);
    }
}
