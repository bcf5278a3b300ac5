/*
 * The stand-in driver's own control device: how tests and tools put the
 * stand-in into a state, inject faults and read back what the program sent.
 * Shared, as plain C, by the driver (sim/driver), the client library
 * (sim/client) and vsimctl.
 *
 * Include DriverInterface.h (and with it <windows.h> and <winioctl.h>, or
 * <ntddk.h> in the driver) first.
 */
#ifndef VIRELO_SIM_CONTROL_H
#define VIRELO_SIM_CONTROL_H

/* The service and the root-enumerated devices the installer registers. */
#define SIM_SERVICE_NAME "vireloaux"
#define SIM_DRIVER_FILE "vireloaux.sys"
#define SIM_DEVICE_CONTROL_INSTANCE "ROOT\\VIRELOAUX\\0000"
#define SIM_DEVICE_PLATFORM_INSTANCE "ROOT\\VIRELOAUX\\0001"
#define SIM_HARDWARE_ID_CONTROL "VIRELOAUX\\CONTROL"
#define SIM_HARDWARE_ID_PLATFORM "VIRELOAUX\\PLATFORM"

/* The control device itself; it never answers the six driver requests. */
#define SIM_CONTROL_PATH "\\\\.\\VireloSimCtl"

/*
 * A device type of its own, from the vendors' range, keeps these codes apart
 * from the driver's six, which all use FILE_DEVICE_UNKNOWN. CTL_CODE itself
 * would overflow an int with it.
 */
#define SIM_CONTROL_DEVICE_TYPE 0x8756u
#define SIM_IOCTL(function)                                                                        \
    ((ULONG)((SIM_CONTROL_DEVICE_TYPE << 16) | ((ULONG)FILE_ANY_ACCESS << 14) |                    \
             ((ULONG)(function) << 2) | (ULONG)METHOD_BUFFERED))

#define IOCTL_SIM_RESET SIM_IOCTL(0x900)      /* no buffers */
#define IOCTL_SIM_GET_STATE SIM_IOCTL(0x901)  /* out: SIM_STATE */
#define IOCTL_SIM_SET_VALUE SIM_IOCTL(0x902)  /* in: SIM_VALUE */
#define IOCTL_SIM_SET_REPLY SIM_IOCTL(0x903)  /* in: SIM_REPLY */
#define IOCTL_SIM_SET_RECORD SIM_IOCTL(0x904) /* in: SIM_RECORD_IO */
#define IOCTL_SIM_GET_RECORD SIM_IOCTL(0x905) /* in and out: SIM_RECORD_IO */
#define IOCTL_SIM_SET_WORD SIM_IOCTL(0x906)   /* in: SIM_WORD */
#define IOCTL_SIM_READ_LOG SIM_IOCTL(0x907)   /* in: ULONG first sequence; out: SIM_LOG_READ */
#define IOCTL_SIM_CLEAR_LOG SIM_IOCTL(0x908)  /* no buffers */

/* Which request-visible device an entry or a mask bit names. */
#define SIM_DEVICE_AUXCTL1 1
#define SIM_DEVICE_AUXCTL2 2
#define SIM_DEVICE_AUXCTL3 3
#define SIM_DEVICE_AUXCTL4 4
#define SIM_DEVICE_CONTROL_INTERFACE 5
#define SIM_DEVICE_PLATFORM_INTERFACE 6

/* Bits of SIM_VALUE_PATHS_OPEN: bit n-1 lets "\\.\AUXCTLn" open. */
#define SIM_PATHS_ALL 0xF

/* Bits of the interface masks. */
#define SIM_INTERFACE_CONTROL 0x1
#define SIM_INTERFACE_PLATFORM 0x2
#define SIM_INTERFACES_ALL 0x3

/* SIM_VALUE.ulWhat */
#define SIM_VALUE_VERSION 1            /* the driver version word */
#define SIM_VALUE_PLATFORM_FLAGS 2     /* the platform flags word */
#define SIM_VALUE_PATHS_OPEN 3         /* SIM_PATHS_* mask */
#define SIM_VALUE_INTERFACES_PRESENT 4 /* SIM_INTERFACE_* mask: listed by SetupAPI */
#define SIM_VALUE_INTERFACES_OPEN 5    /* SIM_INTERFACE_* mask: a present member opens */

typedef struct _SIM_VALUE {
    ULONG ulWhat;
    ULONG ulValue;
} SIM_VALUE;

/*
 * How one of the six requests answers once its lengths have been checked:
 * lStatus 0 completes it normally, anything else completes it with that
 * NTSTATUS, storing and returning nothing. ulByteCount caps the bytes a
 * successful answer returns (only that many are copied);
 * SIM_BYTE_COUNT_FULL returns the whole record.
 */
#define SIM_BYTE_COUNT_FULL 0xFFFFFFFFu

typedef struct _SIM_REPLY {
    ULONG ulCode; /* one of the six IOCTL_* codes */
    LONG lStatus;
    ULONG ulByteCount;
} SIM_REPLY;

/* Which stored record a SIM_RECORD_IO names. */
#define SIM_TARGET_PLAIN 0          /* the record of IOCTL_GET/SET_EFFECT_SETTINGS */
#define SIM_TARGET_ENDPOINT 1       /* the endpoint in wszEndpointId (a set creates it) */
#define SIM_TARGET_TEMPLATE 2       /* what an endpoint not seen yet starts with */
#define SIM_TARGET_LAST_GET 3       /* the endpoint of the last successful endpoint get */
#define SIM_TARGET_EVERY_ENDPOINT 4 /* set only: every known endpoint and the template */
#define SIM_TARGET_ALL 5            /* set only: the plain record, every endpoint, the template */

/* SIM_RECORD_IO.ulParts, for a set: which parts to store. */
#define SIM_PART_SETTINGS 0x1
#define SIM_PART_TRAILER 0x2

/*
 * In a get the stand-in fills Settings, abTrailer, ullLastSetAddress and
 * ulFound, and for SIM_TARGET_LAST_GET also wszEndpointId.
 */
typedef struct _SIM_RECORD_IO {
    ULONG ulTarget;
    ULONG ulParts;
    WCHAR wszEndpointId[ENDPOINT_ID_INPUT_SIZE / 2]; /* as in the 150-byte get input */
    USHORT usPad;
    EFFECT_SETTINGS Settings;
    UCHAR abTrailer[ENDPOINT_TRAILER_SIZE];
    ULONG64 ullLastSetAddress; /* bytes 0 to 7 of the last set that stored this endpoint */
    ULONG ulFound;             /* 1 when the record exists */
    ULONG ulReserved;
} SIM_RECORD_IO;

/* Sets one 32-bit word, at a byte offset, in every stored record and the template. */
typedef struct _SIM_WORD {
    ULONG ulOffset; /* a multiple of 4 below EFFECT_SETTINGS_SIZE */
    ULONG ulValue;
} SIM_WORD;

#define SIM_REQUEST_COUNT 6

typedef struct _SIM_STATE {
    ULONG ulVersion;
    ULONG ulPlatformFlags;
    ULONG ulPathsOpen;         /* as asked */
    ULONG ulPathsLinked;       /* the \DosDevices links that exist */
    ULONG ulInterfacesPresent; /* as asked */
    ULONG ulInterfacesOpen;    /* as asked */
    ULONG ulInterfacesStarted; /* interface devices the PnP manager started */
    ULONG ulInterfacesEnabled; /* members enabled, listed by SetupAPI */
    ULONG ulInterfacesLinked;  /* enabled members whose path opens */
    ULONG ulEndpointCount;
    ULONG ulLogCount;
    ULONG ulNextSequence;
    SIM_REPLY aReplies[SIM_REQUEST_COUNT];
} SIM_STATE;

/* A request log entry. Requests on the sim control device are not logged. */
#define SIM_KIND_CREATE 1
#define SIM_KIND_CLOSE 2
#define SIM_KIND_REQUEST 3

#define SIM_LOG_INPUT_BYTES 160
#define SIM_LOG_CAPACITY 4096

typedef struct _SIM_LOG_ENTRY {
    ULONG ulSequence; /* from 1, never reused, not even after a clear */
    ULONG ulDevice;   /* SIM_DEVICE_* */
    ULONG ulKind;     /* SIM_KIND_* */
    ULONG ulCode;     /* the request code; 0 for create and close */
    ULONG ulInputLength;
    ULONG ulOutputLength;
    LONG lStatus;          /* the NTSTATUS the request was completed with */
    ULONG ulBytesReturned; /* IoStatus.Information */
    ULONG ulShareAccess;   /* create: the share mode the opener asked for */
    ULONG ulReserved;
    UCHAR abInput[SIM_LOG_INPUT_BYTES]; /* the first input bytes, zero beyond the input */
} SIM_LOG_ENTRY;

/*
 * The output of IOCTL_SIM_READ_LOG: the oldest entries whose sequence is at
 * least the one asked for, as many as fit in the output buffer.
 */
typedef struct _SIM_LOG_READ {
    ULONG ulCount;          /* entries that follow */
    ULONG ulNextSequence;   /* the sequence the next entry will get */
    ULONG ulOldestSequence; /* the oldest entry still held, or ulNextSequence */
    ULONG ulReserved;
    SIM_LOG_ENTRY aEntries[1];
} SIM_LOG_READ;

#define SIM_LOG_READ_HEADER_SIZE 16

/*
 * Bytes 0 to 7 of every endpoint get output. The program must not send this
 * back: a set carries the address of its own ID string.
 */
#define SIM_GET_ADDRESS_FILL 0xA5A5A5A5A5A5A5A5ull

/*
 * What a reset stores. Every word the program does not interpret is non-zero
 * somewhere in the record, so a write that fails to carry them back shows.
 */
#define SIM_DEFAULT_VERSION 1
#define SIM_DEFAULT_PLATFORM_FLAGS VIRELO_FLAG_HOME_THEATER
#define SIM_DEFAULT_SETTINGS                                                                       \
    {                                                                                              \
        VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER, /* ulPlatform */                                \
            0,                                     /* +4 */                                        \
            {0x32, 0x1, 0x64},                     /* +8 */                                        \
            0,                                     /* +20 */                                       \
            {0x3, 0xA, 0x10002, 0x1, 0x50},        /* +24 */                                       \
            1,                                     /* +44 */                                       \
            0x2,                                   /* +48 */                                       \
            0,                                     /* +52 */                                       \
            0x1E,                                  /* +56 */                                       \
            1,                                     /* +60 */                                       \
            0x7,                                   /* +64 */                                       \
            3,                                     /* +68 */                                       \
            {0x5A5A0001, 0x1, 0x10000, 0x4},       /* +72 */                                       \
            0                                      /* +88 */                                       \
    }
#define SIM_DEFAULT_TRAILER                                                                        \
    {                                                                                              \
        0x56, 0x41, 0x02, 0x00, 0x10, 0x27, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00,  \
            0x00, 0xEF, 0xBE, 0xAD, 0xDE                                                           \
    }

VIRELO_STATIC_ASSERT(sizeof(SIM_RECORD_IO) == 288, "sim record layout");
VIRELO_STATIC_ASSERT(sizeof(SIM_LOG_ENTRY) == 200, "sim log entry layout");
VIRELO_STATIC_ASSERT(VIRELO_OFFSET_OF(SIM_LOG_READ, aEntries) == SIM_LOG_READ_HEADER_SIZE,
                     "sim log layout");

#endif /* VIRELO_SIM_CONTROL_H */
