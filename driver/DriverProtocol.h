// Helpers for the driver protocol that are not plain layout: the endpoint ID
// input, the tier a platform flags word stands for, and platform names.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include "DriverInterface.h"

enum class EffectTier { None, SoundRoom, HomeTheater };

// Bit 2 wins over bit 3, so 0xFFFFFFFF is the home-theater tier.
EffectTier DecodePlatformFlags(ULONG ulVireloSettings);

// The name of a ulPlatform value; unknown values are VIRELO_PLATFORM_NONE.
const char* PlatformName(ULONG ulPlatform);

// Fills the 150-byte input of IOCTL_GET_ENDPOINT_SETTINGS: the ID in UTF-16LE
// (cut to 74 units), a NUL unit, zero bytes to the end. A NULL ID gives an
// all-zero input, which is the empty ID.
void BuildEndpointIdInput(LPCWSTR pwszEndpointId, BYTE (&abInput)[ENDPOINT_ID_INPUT_SIZE]);
