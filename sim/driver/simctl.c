/*
 * The sim control device: state, faults and records set from user mode, and
 * the log of what reached the request-visible devices.
 */
#include "vireloaux.h"

/* Serves the sim control device and keeps the log as a ring of the latest entries. VaSimRequest
   checks buffer lengths, then passes the system buffer to a helper that reads or changes g_Va.
   StateLock guards values, replies and records, while LogLock guards the ring and its counters;
   the functions here take them one after the other, never nested. VaLog numbers entries under
   LogLock, so ring order and sequence order agree, and VaReadLog relies on that to find an entry
   from its number. Changes to paths or interfaces are stored first and applied through
   VaApplyTopology once StateLock is released. */
void VaLog(const SIM_LOG_ENTRY* pEntry) {
    SIM_LOG_ENTRY* pSlot;

    ExAcquireFastMutex(&g_Va.LogLock);
    if (g_Va.ulLogCount == SIM_LOG_CAPACITY) {
        /* Full: the oldest entry gives way. */
        g_Va.ulLogStart = (g_Va.ulLogStart + 1) % SIM_LOG_CAPACITY;
        --g_Va.ulLogCount;
    }
    /* The slot just past the newest entry. With a start of 3 and a count of 2, slots 3 and 4 are
       held and slot 5 is written, wrapping at the capacity. */
    pSlot = &g_Va.pLog[(g_Va.ulLogStart + g_Va.ulLogCount) % SIM_LOG_CAPACITY];
    *pSlot = *pEntry;
    /* Set after the copy, so whatever number the caller left in the entry is replaced. */
    pSlot->ulSequence = g_Va.ulNextSequence++;
    ++g_Va.ulLogCount;
    ExReleaseFastMutex(&g_Va.LogLock);
}

/* Leaves ulNextSequence running, so a sequence mark taken before the clear still works as a
   starting point afterwards. */
void VaClearLog(void) {
    ExAcquireFastMutex(&g_Va.LogLock);
    g_Va.ulLogStart = 0;
    g_Va.ulLogCount = 0;
    ExReleaseFastMutex(&g_Va.LogLock);
}

/* ulOutput must be at least the header size, which VaSimRequest checks; otherwise the unsigned
   subtraction for ulRoom would wrap to a huge value. */
static NTSTATUS VaReadLog(PIRP pIrp, ULONG ulFirst, ULONG ulOutput) {
    SIM_LOG_READ* pRead = (SIM_LOG_READ*)pIrp->AssociatedIrp.SystemBuffer;
    ULONG ulRoom = (ulOutput - SIM_LOG_READ_HEADER_SIZE) / sizeof(SIM_LOG_ENTRY);
    ULONG ulOldest, ulSkip, ulCount, i;

    ExAcquireFastMutex(&g_Va.LogLock);
    ulOldest = g_Va.ulNextSequence - g_Va.ulLogCount;
    /* Held numbers are consecutive, so a sequence converts directly to a distance from the oldest.
       With next 50 and 10 held, the oldest is 40: a first of 43 skips 3 and leaves 7, a first of
       60 is clamped to skip 10 and leaves none, and a first of 0 skips nothing. */
    ulSkip = ulFirst > ulOldest ? ulFirst - ulOldest : 0;
    if (ulSkip > g_Va.ulLogCount) {
        ulSkip = g_Va.ulLogCount;
    }
    ulCount = g_Va.ulLogCount - ulSkip;
    /* When room is short, the oldest matching entries are returned. A reader can go on from the
       last number received plus one until it reaches ulNextSequence. */
    if (ulCount > ulRoom) {
        ulCount = ulRoom;
    }
    pRead->ulCount = ulCount;
    pRead->ulNextSequence = g_Va.ulNextSequence;
    pRead->ulOldestSequence = ulOldest;
    pRead->ulReserved = 0;
    for (i = 0; i < ulCount; ++i) {
        pRead->aEntries[i] = g_Va.pLog[(g_Va.ulLogStart + ulSkip + i) % SIM_LOG_CAPACITY];
    }
    ExReleaseFastMutex(&g_Va.LogLock);
    /* Counts only the entries copied, so the caller gets no stale bytes from the rest of its room. */
    pIrp->IoStatus.Information = SIM_LOG_READ_HEADER_SIZE + ulCount * sizeof(SIM_LOG_ENTRY);
    return STATUS_SUCCESS;
}

static void VaFillState(SIM_STATE* pState) {
    ULONG i;

    /* Needed because the link and interface masks are built by OR and the endpoint count by
       increment, all starting from zero. */
    RtlZeroMemory(pState, sizeof(*pState));
    ExAcquireFastMutex(&g_Va.StateLock);
    pState->ulVersion = g_Va.ulVersion;
    pState->ulPlatformFlags = g_Va.ulPlatformFlags;
    pState->ulPathsOpen = g_Va.ulPathsOpen;
    pState->ulInterfacesPresent = g_Va.ulInterfacesPresent;
    pState->ulInterfacesOpen = g_Va.ulInterfacesOpen;
    for (i = 0; i < VA_PATH_COUNT; ++i) {
        if (g_Va.abPathLinked[i]) {
            pState->ulPathsLinked |= 1u << i;
        }
    }
    for (i = 0; i < VA_INTERFACE_COUNT; ++i) {
        const VA_DEVICE* pDevice = g_Va.apInterfaces[i];
        /* A member without a device leaves its bit clear in the three interface masks. */
        if (pDevice == NULL) {
            continue;
        }
        if (pDevice->bStarted) {
            pState->ulInterfacesStarted |= 1u << i;
        }
        if (pDevice->bEnabled) {
            pState->ulInterfacesEnabled |= 1u << i;
        }
        /* A link counts only while the interface is enabled, so ulInterfacesLinked is always a
           subset of ulInterfacesEnabled. */
        if (pDevice->bEnabled && pDevice->bLinked) {
            pState->ulInterfacesLinked |= 1u << i;
        }
    }
    for (i = 0; i < VA_ENDPOINT_SLOTS; ++i) {
        if (g_Va.aEndpoints[i].bUsed) {
            ++pState->ulEndpointCount;
        }
    }
    for (i = 0; i < SIM_REQUEST_COUNT; ++i) {
        pState->aReplies[i].ulCode = VaRequestCode((int)i);
        pState->aReplies[i].lStatus = g_Va.aReplies[i].lStatus;
        pState->aReplies[i].ulByteCount = g_Va.aReplies[i].ulByteCount;
    }
    ExReleaseFastMutex(&g_Va.StateLock);

    /* Taken after StateLock is released, so the log figures may be slightly newer than the rest of
       the state. */
    ExAcquireFastMutex(&g_Va.LogLock);
    pState->ulLogCount = g_Va.ulLogCount;
    pState->ulNextSequence = g_Va.ulNextSequence;
    ExReleaseFastMutex(&g_Va.LogLock);
}

/* Version and flags are stored as given, so tests can use any word. The three masks drop bits
   outside their known range instead of failing. */
static NTSTATUS VaSetValue(const SIM_VALUE* pValue) {
    BOOLEAN bTopology = FALSE;
    NTSTATUS Status = STATUS_SUCCESS;

    ExAcquireFastMutex(&g_Va.StateLock);
    switch (pValue->ulWhat) {
    case SIM_VALUE_VERSION:
        g_Va.ulVersion = pValue->ulValue;
        break;
    case SIM_VALUE_PLATFORM_FLAGS:
        g_Va.ulPlatformFlags = pValue->ulValue;
        break;
    case SIM_VALUE_PATHS_OPEN:
        g_Va.ulPathsOpen = pValue->ulValue & SIM_PATHS_ALL;
        bTopology = TRUE;
        break;
    case SIM_VALUE_INTERFACES_PRESENT:
        g_Va.ulInterfacesPresent = pValue->ulValue & SIM_INTERFACES_ALL;
        bTopology = TRUE;
        break;
    case SIM_VALUE_INTERFACES_OPEN:
        g_Va.ulInterfacesOpen = pValue->ulValue & SIM_INTERFACES_ALL;
        bTopology = TRUE;
        break;
    default:
        Status = STATUS_INVALID_PARAMETER;
        break;
    }
    ExReleaseFastMutex(&g_Va.StateLock);
    /* Runs after the release, as in the reset: a fast mutex keeps its owner at APC_LEVEL and
       cannot be acquired again by the same thread. */
    if (bTopology) {
        VaApplyTopology();
    }
    return Status;
}

/* Neither the status nor the count is checked here. VaDriverRequest returns any nonzero status as
   it stands, and VaReplyCount limits the count to the full size. */
static NTSTATUS VaSetReply(const SIM_REPLY* pReply) {
    int iRequest = VaRequestIndex(pReply->ulCode);

    if (iRequest < 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ExAcquireFastMutex(&g_Va.StateLock);
    g_Va.aReplies[iRequest].lStatus = pReply->lStatus;
    g_Va.aReplies[iRequest].ulByteCount = pReply->ulByteCount;
    ExReleaseFastMutex(&g_Va.StateLock);
    return STATUS_SUCCESS;
}

/* A NULL pbTrailer marks the plain record, which has no trailer; a trailer part sent to it is
   ignored without an error. */
static void VaStoreParts(EFFECT_SETTINGS* pSettings, UCHAR* pbTrailer, const SIM_RECORD_IO* pIo) {
    if (pIo->ulParts & SIM_PART_SETTINGS) {
        *pSettings = pIo->Settings;
    }
    if (pbTrailer != NULL && (pIo->ulParts & SIM_PART_TRAILER)) {
        RtlCopyMemory(pbTrailer, pIo->abTrailer, ENDPOINT_TRAILER_SIZE);
    }
}

static NTSTATUS VaSetRecord(const SIM_RECORD_IO* pIo) {
    WCHAR wszId[ENDPOINT_ID_INPUT_SIZE / 2];
    VA_ENDPOINT* pEndpoint;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG i;

    /* Unknown part bits are refused before anything changes. No bits at all is accepted and stores
       nothing, though an endpoint target still gets its slot. */
    if ((pIo->ulParts & ~(ULONG)(SIM_PART_SETTINGS | SIM_PART_TRAILER)) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ExAcquireFastMutex(&g_Va.StateLock);
    switch (pIo->ulTarget) {
    case SIM_TARGET_PLAIN:
        VaStoreParts(&g_Va.Plain, NULL, pIo);
        break;
    case SIM_TARGET_ENDPOINT:
        VaNormaliseId(pIo->wszEndpointId, wszId);
        /* Creates the endpoint when it is new, so a test can prepare a record before the program's
           first get. Parts that were not sent keep the template's values. */
        pEndpoint = VaEndpointForLocked(wszId);
        VaStoreParts(&pEndpoint->Settings, pEndpoint->abTrailer, pIo);
        break;
    case SIM_TARGET_TEMPLATE:
        VaStoreParts(&g_Va.Template, g_Va.abTemplateTrailer, pIo);
        break;
    case SIM_TARGET_LAST_GET:
        if (!g_Va.bLastGetValid) {
            Status = STATUS_NOT_FOUND;
            break;
        }
        pEndpoint = VaEndpointForLocked(g_Va.wszLastGetId);
        VaStoreParts(&pEndpoint->Settings, pEndpoint->abTrailer, pIo);
        break;
    case SIM_TARGET_ALL:
        /* The plain record is the only difference between the two targets; the rest is shared by
           falling through. */
        VaStoreParts(&g_Va.Plain, NULL, pIo);
        /* fall through */
    case SIM_TARGET_EVERY_ENDPOINT:
        /* Updating the template as well makes endpoints first seen later start with the same
           values, while the loop covers those already in use. */
        VaStoreParts(&g_Va.Template, g_Va.abTemplateTrailer, pIo);
        for (i = 0; i < VA_ENDPOINT_SLOTS; ++i) {
            if (g_Va.aEndpoints[i].bUsed) {
                VaStoreParts(&g_Va.aEndpoints[i].Settings, g_Va.aEndpoints[i].abTrailer, pIo);
            }
        }
        break;
    default:
        Status = STATUS_INVALID_PARAMETER;
        break;
    }
    ExReleaseFastMutex(&g_Va.StateLock);
    return Status;
}

/* Success with ulFound 0 means that the target is valid but has no record; only an unknown target
   gives a failure status. */
static NTSTATUS VaGetRecord(SIM_RECORD_IO* pIo) {
    WCHAR wszId[ENDPOINT_ID_INPUT_SIZE / 2];
    VA_ENDPOINT* pEndpoint = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG ulTarget = pIo->ulTarget;

    /* The block is both input and output, so the target and the ID are saved before it is zeroed.
       Zeroing also leaves ulFound at 0 until a record is found. */
    VaNormaliseId(pIo->wszEndpointId, wszId);
    RtlZeroMemory(pIo, sizeof(*pIo));
    pIo->ulTarget = ulTarget;

    ExAcquireFastMutex(&g_Va.StateLock);
    switch (ulTarget) {
    case SIM_TARGET_PLAIN:
        pIo->Settings = g_Va.Plain;
        pIo->ulFound = 1;
        break;
    case SIM_TARGET_TEMPLATE:
        pIo->Settings = g_Va.Template;
        RtlCopyMemory(pIo->abTrailer, g_Va.abTemplateTrailer, sizeof(pIo->abTrailer));
        pIo->ulFound = 1;
        break;
    case SIM_TARGET_LAST_GET:
        if (g_Va.bLastGetValid) {
            RtlCopyMemory(wszId, g_Va.wszLastGetId, sizeof(wszId));
            RtlCopyMemory(pIo->wszEndpointId, wszId, sizeof(wszId));
            /* Uses the plain lookup, not VaEndpointForLocked, so reading neither creates an
               endpoint nor renews its stamp. If the endpoint has lost its slot, the ID is still
               returned, with ulFound 0. */
            pEndpoint = VaFindEndpointLocked(wszId);
        }
        break;
    case SIM_TARGET_ENDPOINT:
        RtlCopyMemory(pIo->wszEndpointId, wszId, sizeof(wszId));
        pEndpoint = VaFindEndpointLocked(wszId);
        break;
    default:
        Status = STATUS_INVALID_PARAMETER;
        break;
    }
    if (pEndpoint != NULL) {
        pIo->Settings = pEndpoint->Settings;
        RtlCopyMemory(pIo->abTrailer, pEndpoint->abTrailer, sizeof(pIo->abTrailer));
        pIo->ullLastSetAddress = pEndpoint->ullLastSetAddress;
        pIo->ulFound = 1;
    }
    ExReleaseFastMutex(&g_Va.StateLock);
    return Status;
}

static NTSTATUS VaSetWord(const SIM_WORD* pWord) {
    ULONG i;

    /* Keeps the write on a whole word inside the settings: offset 8 covers bytes 8 to 11, while 6
       is refused. The trailer cannot be reached this way. */
    if (pWord->ulOffset % 4 != 0 || pWord->ulOffset >= EFFECT_SETTINGS_SIZE) {
        return STATUS_INVALID_PARAMETER;
    }
    /* One hold of the lock covers all the copies, so a driver request sees the word either changed
       everywhere or nowhere. */
    ExAcquireFastMutex(&g_Va.StateLock);
    RtlCopyMemory((UCHAR*)&g_Va.Plain + pWord->ulOffset, &pWord->ulValue, sizeof(ULONG));
    RtlCopyMemory((UCHAR*)&g_Va.Template + pWord->ulOffset, &pWord->ulValue, sizeof(ULONG));
    for (i = 0; i < VA_ENDPOINT_SLOTS; ++i) {
        if (g_Va.aEndpoints[i].bUsed) {
            RtlCopyMemory((UCHAR*)&g_Va.aEndpoints[i].Settings + pWord->ulOffset, &pWord->ulValue,
                          sizeof(ULONG));
        }
    }
    ExReleaseFastMutex(&g_Va.StateLock);
    return STATUS_SUCCESS;
}

/* Exact lengths for every sim request but the log read, whose output is a room. */
static BOOLEAN VaLengths(PIO_STACK_LOCATION pStack, ULONG ulInput, ULONG ulOutput) {
    return pStack->Parameters.DeviceIoControl.InputBufferLength == ulInput &&
           pStack->Parameters.DeviceIoControl.OutputBufferLength == ulOutput;
}

/* Information starts at 0 and is raised only by requests that return data, so failures and sets
   report no output bytes. */
NTSTATUS VaSimRequest(PIRP pIrp, PIO_STACK_LOCATION pStack) {
    void* pBuffer = pIrp->AssociatedIrp.SystemBuffer;
    ULONG ulOutput = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG ulFirst;

    pIrp->IoStatus.Information = 0;
    switch (pStack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_SIM_RESET:
        if (!VaLengths(pStack, 0, 0)) {
            return STATUS_INVALID_PARAMETER;
        }
        ExAcquireFastMutex(&g_Va.StateLock);
        VaResetRecordsLocked();
        ExReleaseFastMutex(&g_Va.StateLock);
        VaClearLog();
        /* Comes last so that it acts on the masks the reset has just stored, and outside
           StateLock. */
        VaApplyTopology();
        return STATUS_SUCCESS;

    case IOCTL_SIM_GET_STATE:
        if (!VaLengths(pStack, 0, sizeof(SIM_STATE)) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        VaFillState((SIM_STATE*)pBuffer);
        pIrp->IoStatus.Information = sizeof(SIM_STATE);
        return STATUS_SUCCESS;

    case IOCTL_SIM_SET_VALUE:
        if (!VaLengths(pStack, sizeof(SIM_VALUE), 0) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        return VaSetValue((const SIM_VALUE*)pBuffer);

    case IOCTL_SIM_SET_REPLY:
        if (!VaLengths(pStack, sizeof(SIM_REPLY), 0) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        return VaSetReply((const SIM_REPLY*)pBuffer);

    case IOCTL_SIM_SET_RECORD:
        if (!VaLengths(pStack, sizeof(SIM_RECORD_IO), 0) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        return VaSetRecord((const SIM_RECORD_IO*)pBuffer);

    case IOCTL_SIM_GET_RECORD:
        if (!VaLengths(pStack, sizeof(SIM_RECORD_IO), sizeof(SIM_RECORD_IO)) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        /* The helper's status is replaced by STATUS_INVALID_PARAMETER, and Information stays 0, so
           the zeroed block is not handed back. */
        if (!NT_SUCCESS(VaGetRecord((SIM_RECORD_IO*)pBuffer))) {
            return STATUS_INVALID_PARAMETER;
        }
        pIrp->IoStatus.Information = sizeof(SIM_RECORD_IO);
        return STATUS_SUCCESS;

    case IOCTL_SIM_SET_WORD:
        if (!VaLengths(pStack, sizeof(SIM_WORD), 0) || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        return VaSetWord((const SIM_WORD*)pBuffer);

    case IOCTL_SIM_READ_LOG:
        /* The output may be any size from the header up. A room for the header alone returns the
           counters without entries, which is enough to learn the next sequence number. */
        if (pStack->Parameters.DeviceIoControl.InputBufferLength != sizeof(ULONG) ||
            ulOutput < SIM_LOG_READ_HEADER_SIZE || pBuffer == NULL) {
            return STATUS_INVALID_PARAMETER;
        }
        /* Copied out now, because VaReadLog writes its header over the same buffer. */
        ulFirst = *(const ULONG*)pBuffer;
        return VaReadLog(pIrp, ulFirst, ulOutput);

    case IOCTL_SIM_CLEAR_LOG:
        if (!VaLengths(pStack, 0, 0)) {
            return STATUS_INVALID_PARAMETER;
        }
        VaClearLog();
        return STATUS_SUCCESS;

    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}
