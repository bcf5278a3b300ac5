/*
 * The stand-in for the audio driver: shared state of its parts.
 *
 * vireloaux.c  driver entry, device objects, PnP, dispatch, links
 * requests.c   the six requests of the control interface and the records
 * simctl.c     the sim control device and the request log
 */
#ifndef VIRELOAUX_H
#define VIRELOAUX_H

/*
 * wdm.h defines these two as static inline functions after the SDK's
 * intrinsics have defined them as extern inline ones. GCC makes one static
 * function of the pair; clang gives every object an external copy, which lld
 * rejects as duplicates. So only wdm.h's are defined.
 */
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>

#include "DriverInterface.h"
#include "SimControl.h"

#define VA_POOL_TAG 0x78416956u /* "ViAx" in a pool dump */
#define VA_PATH_COUNT VIRELO_CONTROL_PATH_COUNT
#define VA_INTERFACE_COUNT 2
#define VA_ENDPOINT_SLOTS 32

/* The sim control device's role; the others use SIM_DEVICE_*. */
#define VA_ROLE_SIM 100

typedef struct _VA_DEVICE {
    ULONG ulRole;
    /* Interface devices only (function devices on a root-enumerated PDO). */
    ULONG ulInterface; /* index into g_Va.apInterfaces */
    PDEVICE_OBJECT pPdo;
    PDEVICE_OBJECT pLower;
    UNICODE_STRING Link;    /* the interface member's symbolic link */
    UNICODE_STRING PdoName; /* what the link points to */
    BOOLEAN bStarted;
    BOOLEAN bEnabled; /* IoSetDeviceInterfaceState(TRUE) holds */
    BOOLEAN bLinked;  /* the member's link exists */
} VA_DEVICE;

/* Per open handle (FILE_OBJECT->FsContext) of a request-visible device. */
typedef struct _VA_HANDLE {
    ULONG ulGeneration; /* a reset forgets what older handles read */
    BOOLEAN bBound;
    WCHAR wszEndpointId[ENDPOINT_ID_INPUT_SIZE / 2];
} VA_HANDLE;

typedef struct _VA_ENDPOINT {
    BOOLEAN bUsed;
    ULONG ulStamp; /* last use, for replacing the stalest slot when all are taken */
    WCHAR wszId[ENDPOINT_ID_INPUT_SIZE / 2];
    EFFECT_SETTINGS Settings;
    UCHAR abTrailer[ENDPOINT_TRAILER_SIZE];
    ULONG64 ullLastSetAddress;
} VA_ENDPOINT;

typedef struct _VA_REPLY {
    LONG lStatus;
    ULONG ulByteCount;
} VA_REPLY;

typedef struct _VA_GLOBALS {
    PDRIVER_OBJECT pDriver;
    PDEVICE_OBJECT apPaths[VA_PATH_COUNT];
    PDEVICE_OBJECT pSimControl;
    BOOLEAN abPathLinked[VA_PATH_COUNT];
    BOOLEAN bSimLinked;

    /* Serialises changes of links and interfaces; held at PASSIVE_LEVEL. */
    KEVENT ConfigLock;

    /* Guards everything below; nothing calls out while holding it. */
    FAST_MUTEX StateLock;
    VA_DEVICE* apInterfaces[VA_INTERFACE_COUNT];
    ULONG ulGeneration;
    ULONG ulVersion;
    ULONG ulPlatformFlags;
    ULONG ulPathsOpen;
    ULONG ulInterfacesPresent;
    ULONG ulInterfacesOpen;
    VA_REPLY aReplies[SIM_REQUEST_COUNT];
    EFFECT_SETTINGS Plain;
    EFFECT_SETTINGS Template;
    UCHAR abTemplateTrailer[ENDPOINT_TRAILER_SIZE];
    VA_ENDPOINT aEndpoints[VA_ENDPOINT_SLOTS];
    ULONG ulEndpointStamp;
    BOOLEAN bLastGetValid;
    WCHAR wszLastGetId[ENDPOINT_ID_INPUT_SIZE / 2];

    /* The request log, a ring; guarded by LogLock. */
    FAST_MUTEX LogLock;
    SIM_LOG_ENTRY* pLog;
    ULONG ulLogStart; /* slot of the oldest entry */
    ULONG ulLogCount;
    ULONG ulNextSequence;
} VA_GLOBALS;

extern VA_GLOBALS g_Va;

/* The index of one of the six codes, or -1. */
int VaRequestIndex(ULONG ulCode);
ULONG VaRequestCode(int iRequest);

/* requests.c */
void VaResetRecordsLocked(void);
NTSTATUS VaDriverRequest(VA_DEVICE* pDevice, PIRP pIrp, PIO_STACK_LOCATION pStack);
VA_ENDPOINT* VaFindEndpointLocked(const WCHAR* pwszId);
VA_ENDPOINT* VaEndpointForLocked(const WCHAR* pwszId);
void VaNormaliseId(const void* pInput, WCHAR* pwszId);

/* simctl.c */
NTSTATUS VaSimRequest(PIRP pIrp, PIO_STACK_LOCATION pStack);
void VaLog(const SIM_LOG_ENTRY* pEntry);
void VaClearLog(void);

/* vireloaux.c: bring links and interfaces in line with the asked-for state. */
void VaApplyTopology(void);

#endif /* VIRELOAUX_H */
