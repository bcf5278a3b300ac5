/*
 * The six requests of the audio driver's control interface, answered from
 * the stand-in's records.
 *
 * Lengths are checked before any buffer is touched: any program can send
 * anything. Only then does an injected reply (a failure status, a short
 * byte count) take effect.
 */
#include "vireloaux.h"

/* Answers the driver's control requests from the state kept in g_Va, using a table that gives each
   code its buffer sizes and the kind of device that may answer it. VaDriverRequest finds the row,
   checks device and lengths, then takes StateLock and either returns the injected status or serves
   the request. The helpers named Locked rely on that lock being held by their caller. An endpoint
   get also records which ID it named, on the handle and globally, and a later endpoint set depends
   on that, so the order of requests matters. */
typedef struct _VA_REQUEST {
    ULONG ulCode;
    ULONG ulInput;
    ULONG ulOutput;
    BOOLEAN bPlatform; /* answered by the platform-capability device only */
} VA_REQUEST;

/* A row's position is also its index in g_Va.aReplies, since VaRequestIndex supplies the index for
   both. The sizes are exact requirements, not minimums. */
static const VA_REQUEST kRequests[SIM_REQUEST_COUNT] = {
    {IOCTL_SET_EFFECT_SETTINGS, EFFECT_SETTINGS_SIZE, 0, FALSE},
    {IOCTL_GET_EFFECT_SETTINGS, 0, EFFECT_SETTINGS_SIZE, FALSE},
    {IOCTL_GET_PLATFORM_FLAGS, 0, sizeof(ULONG), TRUE},
    {IOCTL_GET_DRIVER_VERSION, 0, sizeof(ULONG), FALSE},
    {IOCTL_SET_ENDPOINT_SETTINGS, ENDPOINT_EFFECT_SETTINGS_SIZE, 0, FALSE},
    {IOCTL_GET_ENDPOINT_SETTINGS, ENDPOINT_ID_INPUT_SIZE, ENDPOINT_EFFECT_SETTINGS_SIZE, FALSE},
};

static const EFFECT_SETTINGS kDefaultSettings = SIM_DEFAULT_SETTINGS;
static const UCHAR kDefaultTrailer[ENDPOINT_TRAILER_SIZE] = SIM_DEFAULT_TRAILER;

/* Gives -1 for an unknown code, so callers test the sign before indexing with the result. */
int VaRequestIndex(ULONG ulCode) {
    int i;
    for (i = 0; i < SIM_REQUEST_COUNT; ++i) {
        if (kRequests[i].ulCode == ulCode) {
            return i;
        }
    }
    return -1;
}

/* Does no range check: iRequest must lie between 0 and SIM_REQUEST_COUNT - 1. */
ULONG VaRequestCode(int iRequest) {
    return kRequests[iRequest].ulCode;
}

/* The caller holds StateLock. This changes stored values only; clearing the log and applying the
   topology are separate steps that the reset request runs afterwards. */
void VaResetRecordsLocked(void) {
    int i;

    /* Unbinds open handles without having to visit them: VaHandleOf notices the outdated number on
       a handle's next endpoint request and clears its binding. */
    ++g_Va.ulGeneration;
    g_Va.ulVersion = SIM_DEFAULT_VERSION;
    g_Va.ulPlatformFlags = SIM_DEFAULT_PLATFORM_FLAGS;
    g_Va.ulPathsOpen = SIM_PATHS_ALL;
    g_Va.ulInterfacesPresent = SIM_INTERFACES_ALL;
    g_Va.ulInterfacesOpen = SIM_INTERFACES_ALL;
    for (i = 0; i < SIM_REQUEST_COUNT; ++i) {
        g_Va.aReplies[i].lStatus = STATUS_SUCCESS;
        g_Va.aReplies[i].ulByteCount = SIM_BYTE_COUNT_FULL;
    }
    g_Va.Plain = kDefaultSettings;
    g_Va.Template = kDefaultSettings;
    RtlCopyMemory(g_Va.abTemplateTrailer, kDefaultTrailer, sizeof(kDefaultTrailer));
    /* Clears bUsed and the stamps in the slots. The stamp counter restarts with them, so ages stay
       comparable. */
    RtlZeroMemory(g_Va.aEndpoints, sizeof(g_Va.aEndpoints));
    g_Va.ulEndpointStamp = 0;
    g_Va.bLastGetValid = FALSE;
    RtlZeroMemory(g_Va.wszLastGetId, sizeof(g_Va.wszLastGetId));
}

/*
 * The key of an endpoint: its ID up to the first NUL unit, zero beyond, so
 * whatever a caller left after the NUL does not make a second endpoint.
 */
void VaNormaliseId(const void* pInput, WCHAR* pwszId) {
    const UCHAR* pb = (const UCHAR*)pInput;
    ULONG i;
    BOOLEAN bEnded = FALSE;

    for (i = 0; i < ENDPOINT_ID_INPUT_SIZE / 2; ++i) {
        /* Builds each unit from two bytes, low byte first, so the input needs no alignment: 0x41,
           0x00 becomes 0x0041. */
        WCHAR unit = (WCHAR)(pb[2 * i] | (pb[2 * i + 1] << 8));
        if (unit == 0) {
            bEnded = TRUE;
        }
        /* An ID without a NUL fills the whole array and gets no terminator, so IDs are compared
           and copied by size, not as strings. */
        pwszId[i] = bEnded ? 0 : unit;
    }
}

/* Compares the whole array, which works only because both IDs went through VaNormaliseId and have
   zeros after the end. The stamp is left alone, so looking does not make an endpoint newer. */
VA_ENDPOINT* VaFindEndpointLocked(const WCHAR* pwszId) {
    ULONG i;
    for (i = 0; i < VA_ENDPOINT_SLOTS; ++i) {
        VA_ENDPOINT* pEndpoint = &g_Va.aEndpoints[i];
        if (pEndpoint->bUsed &&
            RtlCompareMemory(pEndpoint->wszId, pwszId, sizeof(pEndpoint->wszId)) ==
                sizeof(pEndpoint->wszId)) {
            return pEndpoint;
        }
    }
    return NULL;
}

/* The endpoint of that ID; one not seen yet starts from the template. */
VA_ENDPOINT* VaEndpointForLocked(const WCHAR* pwszId) {
    VA_ENDPOINT* pEndpoint = VaFindEndpointLocked(pwszId);
    ULONG i;

    if (pEndpoint == NULL) {
        /* Picks the first free slot, or else the one with the smallest stamp, the least recently
           used. With all slots used and stamps 7, 3, 9 at the front and larger ones after, slot 1
           is replaced and its record is lost. */
        pEndpoint = &g_Va.aEndpoints[0];
        for (i = 0; i < VA_ENDPOINT_SLOTS; ++i) {
            if (!g_Va.aEndpoints[i].bUsed) {
                pEndpoint = &g_Va.aEndpoints[i];
                break;
            }
            if (g_Va.aEndpoints[i].ulStamp < pEndpoint->ulStamp) {
                pEndpoint = &g_Va.aEndpoints[i];
            }
        }
        RtlZeroMemory(pEndpoint, sizeof(*pEndpoint));
        pEndpoint->bUsed = TRUE;
        RtlCopyMemory(pEndpoint->wszId, pwszId, sizeof(pEndpoint->wszId));
        pEndpoint->Settings = g_Va.Template;
        RtlCopyMemory(pEndpoint->abTrailer, g_Va.abTemplateTrailer, sizeof(pEndpoint->abTrailer));
    }
    /* Renewed on each call, for found and new endpoints alike; this is what makes the replacement
       order follow use. */
    pEndpoint->ulStamp = ++g_Va.ulEndpointStamp;
    return pEndpoint;
}

/* The injected count can only shorten an answer: for a 4-byte word, a cap of 2 gives 2 and a cap
   of 40 gives 4. */
static ULONG VaReplyCount(const VA_REPLY* pReply, ULONG ulFull) {
    return pReply->ulByteCount < ulFull ? pReply->ulByteCount : ulFull;
}

/* Input length is judged first. For a 4-byte output, a room of 3 gives STATUS_BUFFER_TOO_SMALL,
   while 5 gives STATUS_INVALID_PARAMETER. */
static NTSTATUS VaCheckLengths(const VA_REQUEST* pRequest, PIRP pIrp, PIO_STACK_LOCATION pStack) {
    ULONG ulInput = pStack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG ulOutput = pStack->Parameters.DeviceIoControl.OutputBufferLength;

    if (ulInput != pRequest->ulInput) {
        return STATUS_INVALID_PARAMETER;
    }
    if (ulOutput < pRequest->ulOutput) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (ulOutput != pRequest->ulOutput) {
        return STATUS_INVALID_PARAMETER;
    }
    if ((ulInput != 0 || ulOutput != 0) && pIrp->AssociatedIrp.SystemBuffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

/* Call with StateLock held, because it compares and updates the generation. NULL means the request
   has no file object or no context, and callers then use the global last get. */
static VA_HANDLE* VaHandleOf(PIO_STACK_LOCATION pStack) {
    VA_HANDLE* pHandle;

    if (pStack->FileObject == NULL) {
        return NULL;
    }
    pHandle = (VA_HANDLE*)pStack->FileObject->FsContext;
    if (pHandle != NULL && pHandle->ulGeneration != g_Va.ulGeneration) {
        pHandle->ulGeneration = g_Va.ulGeneration;
        pHandle->bBound = FALSE;
    }
    return pHandle;
}

static NTSTATUS VaGetEndpointLocked(PIRP pIrp, PIO_STACK_LOCATION pStack, const VA_REPLY* pReply) {
    ENDPOINT_EFFECT_SETTINGS Block;
    WCHAR wszId[ENDPOINT_ID_INPUT_SIZE / 2];
    VA_ENDPOINT* pEndpoint;
    VA_HANDLE* pHandle;
    ULONG ulCount;

    /* The ID has to be taken out first, as the reply is written over the same system buffer. */
    VaNormaliseId(pIrp->AssociatedIrp.SystemBuffer, wszId);
    pEndpoint = VaEndpointForLocked(wszId);

    Block.ullEndpointIdAddress = SIM_GET_ADDRESS_FILL;
    Block.Settings = pEndpoint->Settings;
    RtlCopyMemory(Block.abTrailer, pEndpoint->abTrailer, sizeof(Block.abTrailer));
    ulCount = VaReplyCount(pReply, sizeof(Block));
    RtlCopyMemory(pIrp->AssociatedIrp.SystemBuffer, &Block, ulCount);
    pIrp->IoStatus.Information = ulCount;

    /* The set block's address means nothing here: a later set on this handle
     * applies to the endpoint this get named. */
    pHandle = VaHandleOf(pStack);
    /* The binding happens even when the reply was cut short, including to 0 bytes. Only an
       injected failure status, which never gets here, leaves it unchanged. */
    if (pHandle != NULL) {
        pHandle->bBound = TRUE;
        RtlCopyMemory(pHandle->wszEndpointId, wszId, sizeof(wszId));
    }
    g_Va.bLastGetValid = TRUE;
    RtlCopyMemory(g_Va.wszLastGetId, wszId, sizeof(wszId));
    return STATUS_SUCCESS;
}

static NTSTATUS VaSetEndpointLocked(PIRP pIrp, PIO_STACK_LOCATION pStack) {
    const ENDPOINT_EFFECT_SETTINGS* pBlock =
        (const ENDPOINT_EFFECT_SETTINGS*)pIrp->AssociatedIrp.SystemBuffer;
    VA_HANDLE* pHandle = VaHandleOf(pStack);
    const WCHAR* pwszId;
    VA_ENDPOINT* pEndpoint;

    if (pHandle != NULL && pHandle->bBound) {
        pwszId = pHandle->wszEndpointId;
    } else if (g_Va.bLastGetValid) {
        pwszId = g_Va.wszLastGetId;
    } else {
        /* No get has named an endpoint yet. */
        return STATUS_INVALID_DEVICE_STATE;
    }
    /* The remembered endpoint may have lost its slot since the get; it is then created again from
       the template before the block is stored. */
    pEndpoint = VaEndpointForLocked(pwszId);
    RtlCopyMemory(&pEndpoint->ullLastSetAddress, &pBlock->ullEndpointIdAddress,
                  sizeof(pEndpoint->ullLastSetAddress));
    RtlCopyMemory(&pEndpoint->Settings, &pBlock->Settings, sizeof(pEndpoint->Settings));
    RtlCopyMemory(pEndpoint->abTrailer, pBlock->abTrailer, sizeof(pEndpoint->abTrailer));
    return STATUS_SUCCESS;
}

static NTSTATUS VaGetWordLocked(PIRP pIrp, const VA_REPLY* pReply, ULONG ulValue) {
    ULONG ulCount = VaReplyCount(pReply, sizeof(ulValue));
    RtlCopyMemory(pIrp->AssociatedIrp.SystemBuffer, &ulValue, ulCount);
    pIrp->IoStatus.Information = ulCount;
    return STATUS_SUCCESS;
}

NTSTATUS VaDriverRequest(VA_DEVICE* pDevice, PIRP pIrp, PIO_STACK_LOCATION pStack) {
    ULONG ulCode = pStack->Parameters.DeviceIoControl.IoControlCode;
    int iRequest = VaRequestIndex(ulCode);
    const VA_REQUEST* pRequest;
    const VA_REPLY* pReply;
    NTSTATUS Status;
    ULONG ulCount;

    pIrp->IoStatus.Information = 0;
    if (iRequest < 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    pRequest = &kRequests[iRequest];
    /* The comparison yields 0 or 1, matching the FALSE and TRUE in the table. It refuses both a
       flags request elsewhere and any other request on the platform device. */
    if (pRequest->bPlatform != (pDevice->ulRole == SIM_DEVICE_PLATFORM_INTERFACE)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Status = VaCheckLengths(pRequest, pIrp, pStack);
    if (!NT_SUCCESS(Status)) {
        return Status;
    }

    ExAcquireFastMutex(&g_Va.StateLock);
    pReply = &g_Va.aReplies[iRequest];
    /* An injected status skips the switch entirely, so a failed set stores nothing and a failed
       get names no endpoint. */
    if (pReply->lStatus != STATUS_SUCCESS) {
        Status = pReply->lStatus;
    } else {
        switch (ulCode) {
        /* The injected byte count is not consulted for sets; they store the full record and return
           0 bytes. */
        case IOCTL_SET_EFFECT_SETTINGS:
            RtlCopyMemory(&g_Va.Plain, pIrp->AssociatedIrp.SystemBuffer, sizeof(g_Va.Plain));
            break;
        case IOCTL_GET_EFFECT_SETTINGS:
            ulCount = VaReplyCount(pReply, sizeof(g_Va.Plain));
            RtlCopyMemory(pIrp->AssociatedIrp.SystemBuffer, &g_Va.Plain, ulCount);
            pIrp->IoStatus.Information = ulCount;
            break;
        case IOCTL_GET_PLATFORM_FLAGS:
            Status = VaGetWordLocked(pIrp, pReply, g_Va.ulPlatformFlags);
            break;
        case IOCTL_GET_DRIVER_VERSION:
            Status = VaGetWordLocked(pIrp, pReply, g_Va.ulVersion);
            break;
        case IOCTL_SET_ENDPOINT_SETTINGS:
            Status = VaSetEndpointLocked(pIrp, pStack);
            break;
        case IOCTL_GET_ENDPOINT_SETTINGS:
            Status = VaGetEndpointLocked(pIrp, pStack, pReply);
            break;
        default:
            Status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
    }
    ExReleaseFastMutex(&g_Va.StateLock);
    return Status;
}
