/*
 * The audio driver's control interface: device names, interface classes,
 * request codes and the records they carry. Shared, as plain C, by the
 * program and by the driver stand-in, so both sides agree to the byte.
 *
 * Include <windows.h> and <winioctl.h> (user mode) or <ntddk.h> (kernel
 * mode) first.
 */
#ifndef VIRELO_DRIVER_INTERFACE_H
#define VIRELO_DRIVER_INTERFACE_H

#ifdef __cplusplus
#define VIRELO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define VIRELO_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                               \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define VIRELO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define VIRELO_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                               \
    static const GUID name __attribute__((unused)) = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

/* {54C9343C-2A17-42E8-B4FD-9F9DA27B94D6}: the platform-capability device. */
VIRELO_GUID(GUID_PLATFORM_INTERFACE, 0x54C9343C, 0x2A17, 0x42E8, 0xB4, 0xFD, 0x9F, 0x9D, 0xA2, 0x7B,
            0x94, 0xD6);
/* {D038B01C-A9A3-49CB-9EC6-E35F47536A63}: the control device. */
VIRELO_GUID(GUID_CONTROL_INTERFACE, 0xD038B01C, 0xA9A3, 0x49CB, 0x9E, 0xC6, 0xE3, 0x5F, 0x47, 0x53,
            0x6A, 0x63);

/* Fixed control-device paths, tried in this order before the interface class. */
#define VIRELO_CONTROL_PATH_COUNT 4
#define VIRELO_CONTROL_PATH_1 "\\\\.\\AUXCTL1"
#define VIRELO_CONTROL_PATH_2 "\\\\.\\AUXCTL2"
#define VIRELO_CONTROL_PATH_3 "\\\\.\\AUXCTL3"
#define VIRELO_CONTROL_PATH_4 "\\\\.\\AUXCTL4"

#define VIRELO_IOCTL(function)                                                                     \
    CTL_CODE(FILE_DEVICE_UNKNOWN, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define IOCTL_SET_EFFECT_SETTINGS VIRELO_IOCTL(0x16E)   /* in: EFFECT_SETTINGS */
#define IOCTL_GET_EFFECT_SETTINGS VIRELO_IOCTL(0x16F)   /* out: EFFECT_SETTINGS */
#define IOCTL_GET_PLATFORM_FLAGS VIRELO_IOCTL(0x17B)    /* out: ULONG flags */
#define IOCTL_GET_DRIVER_VERSION VIRELO_IOCTL(0x17E)    /* out: ULONG version */
#define IOCTL_SET_ENDPOINT_SETTINGS VIRELO_IOCTL(0x17F) /* in: ENDPOINT_EFFECT_SETTINGS */
#define IOCTL_GET_ENDPOINT_SETTINGS VIRELO_IOCTL(0x180) /* in: ID, out: block */

VIRELO_STATIC_ASSERT(IOCTL_SET_EFFECT_SETTINGS == 0x2205B8, "request code");
VIRELO_STATIC_ASSERT(IOCTL_GET_EFFECT_SETTINGS == 0x2205BC, "request code");
VIRELO_STATIC_ASSERT(IOCTL_GET_PLATFORM_FLAGS == 0x2205EC, "request code");
VIRELO_STATIC_ASSERT(IOCTL_GET_DRIVER_VERSION == 0x2205F8, "request code");
VIRELO_STATIC_ASSERT(IOCTL_SET_ENDPOINT_SETTINGS == 0x2205FC, "request code");
VIRELO_STATIC_ASSERT(IOCTL_GET_ENDPOINT_SETTINGS == 0x220600, "request code");

/* Drivers reporting this version scope their settings to an audio endpoint. */
#define DRIVER_VERSION_2 2

/* Values of EFFECT_SETTINGS.ulPlatform. */
#define VIRELO_PLATFORM_NONE 0
#define VIRELO_PLATFORM_QUILL_VIRELO_SOUND_ROOM 1
#define VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER 2

/* Bits of the platform flags word (IOCTL_GET_PLATFORM_FLAGS). */
#define VIRELO_FLAG_HOME_THEATER 0x4
#define VIRELO_FLAG_SOUND_ROOM 0x8

/*
 * The settings record. Only the named words mean anything to the program;
 * every reserved word belongs to the driver and goes back to it untouched.
 */
typedef struct _EFFECT_SETTINGS {
    ULONG ulPlatform;            /* +0 */
    ULONG ulHeadphoneEnable;     /* +4 */
    ULONG ulReserved08[3];       /* +8 */
    ULONG ulHeadphoneCompanion1; /* +20 */
    ULONG ulReserved24[5];       /* +24 */
    ULONG ulSseEnable;           /* +44 */
    ULONG ulReserved48;          /* +48 */
    ULONG ulHeadphoneCompanion2; /* +52 */
    ULONG ulReserved56;          /* +56 */
    ULONG ulNaturalBassEnable;   /* +60 */
    ULONG ulReserved64;          /* +64 */
    ULONG ulBassBoostLevel;      /* +68, a signed level 0..6 */
    ULONG ulReserved72[4];       /* +72 */
    ULONG ulHeadphoneJack;       /* +88 */
} EFFECT_SETTINGS;

#define EFFECT_SETTINGS_SIZE 92
#define ENDPOINT_TRAILER_SIZE 20

/*
 * The endpoint-scoped block of version 2 drivers. A set request carries the
 * address, in the sender's process, of the endpoint ID string.
 */
typedef struct _ENDPOINT_EFFECT_SETTINGS {
    ULONG64 ullEndpointIdAddress;           /* +0 */
    EFFECT_SETTINGS Settings;               /* +8 */
    UCHAR abTrailer[ENDPOINT_TRAILER_SIZE]; /* +100, carried back unchanged */
} ENDPOINT_EFFECT_SETTINGS;

#define ENDPOINT_EFFECT_SETTINGS_SIZE 120

/*
 * Input of IOCTL_GET_ENDPOINT_SETTINGS: the ID in UTF-16LE, a NUL unit and
 * zero bytes to the end; longer IDs are cut to 74 units.
 */
#define ENDPOINT_ID_INPUT_SIZE 150
#define ENDPOINT_ID_MAX_UNITS (ENDPOINT_ID_INPUT_SIZE / 2 - 1)

#define VIRELO_OFFSET_OF(type, field) __builtin_offsetof(type, field)

VIRELO_STATIC_ASSERT(sizeof(EFFECT_SETTINGS) == EFFECT_SETTINGS_SIZE, "record size");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulPlatform) == 0, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneEnable) == 4, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion1) == 20, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulSseEnable) == 44, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneCompanion2) == 52, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulNaturalBassEnable) == 60, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulBassBoostLevel) == 68, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneJack) == 88, "offset");
VIRELO_STATIC_ASSERT(sizeof(ENDPOINT_EFFECT_SETTINGS) == ENDPOINT_EFFECT_SETTINGS_SIZE,
                     "block size");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(ENDPOINT_EFFECT_SETTINGS, ullEndpointIdAddress) == 0,
                     "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(ENDPOINT_EFFECT_SETTINGS, Settings) == 8, "offset");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(ENDPOINT_EFFECT_SETTINGS, abTrailer) == 100, "offset");

#endif /* VIRELO_DRIVER_INTERFACE_H */
