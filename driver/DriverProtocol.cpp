/*
 * Translates driver words and endpoint IDs between their raw and usable forms, with no state kept
 * between calls.
 */
#include "DriverProtocol.h"

#include <string.h>

// Other bits are ignored: 0xC gives HomeTheater, 0x8 SoundRoom and 0x3 None.
EffectTier DecodePlatformFlags(ULONG ulVireloSettings) {
    if (ulVireloSettings & VIRELO_FLAG_HOME_THEATER) {
        return EffectTier::HomeTheater;
    }
    if (ulVireloSettings & VIRELO_FLAG_SOUND_ROOM) {
        return EffectTier::SoundRoom;
    }
    return EffectTier::None;
}

const char* PlatformName(ULONG ulPlatform) {
    switch (ulPlatform) {
    case VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER:
        return "VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER";
    case VIRELO_PLATFORM_QUILL_VIRELO_SOUND_ROOM:
        return "VIRELO_PLATFORM_QUILL_VIRELO_SOUND_ROOM";
    default:
        return "VIRELO_PLATFORM_NONE";
    }
}

void BuildEndpointIdInput(LPCWSTR pwszEndpointId, BYTE (&abInput)[ENDPOINT_ID_INPUT_SIZE]) {
    // Supplies the NUL unit and the padding: the loop writes bytes 0 to 147 at most, so 148 and
    // 149 stay zero.
    memset(abInput, 0, sizeof(abInput));
    if (pwszEndpointId == nullptr) {
        return;
    }
    // Byte by byte, so the input is little-endian whatever the host.
    for (size_t i = 0; i < ENDPOINT_ID_MAX_UNITS && pwszEndpointId[i] != L'\0'; ++i) {
        // L'A' (0x0041) at i = 1 puts 0x41 in byte 2 and 0x00 in byte 3.
        const unsigned unit = static_cast<unsigned>(pwszEndpointId[i]);
        abInput[2 * i] = static_cast<BYTE>(unit & 0xFF);
        abInput[2 * i + 1] = static_cast<BYTE>(unit >> 8);
    }
}
