/*
 * Driver entry, device objects, PnP and dispatch of the audio driver stand-in.
 *
 * The four fixed control paths are plain named devices. The two interface
 * classes live on function devices that the PnP manager adds on two
 * root-enumerated devices, one per class, so an open tells which class the
 * caller came through.
 */
#include "vireloaux.h"

/* Requests reach a device through a dispatch routine, which reads the role in the VA_DEVICE
   extension to tell the sim control device from the logged ones. What is linked or listed is not
   changed by the request path directly: the wanted state sits as bit masks in g_Va, and
   VaApplyTopology compares them with the flags of what exists and changes the difference.
   ConfigLock is taken before StateLock, and StateLock is dropped before the I/O manager is called.
   DriverEntry builds the log, the records and the named devices before it applies the masks, and
   VaUnload also serves as its failure path. */
VA_GLOBALS g_Va;

DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD VaUnload;
static DRIVER_ADD_DEVICE VaAddDevice;
static DRIVER_DISPATCH VaDispatchCreate;
static DRIVER_DISPATCH VaDispatchClose;
static DRIVER_DISPATCH VaDispatchCleanup;
static DRIVER_DISPATCH VaDispatchControl;
static DRIVER_DISPATCH VaDispatchPnp;
static DRIVER_DISPATCH VaDispatchPower;

/* The index is shared: it is the value VaInterfaceOf returns, the slot in g_Va.apInterfaces and
   the bit number in the interface masks. Index 1 is therefore mask bit 0x2,
   SIM_INTERFACE_PLATFORM. Reordering this table means reordering kInterfaceRoles and the mask bits
   too. */
static const GUID* const kInterfaceClasses[VA_INTERFACE_COUNT] = {
    &GUID_CONTROL_INTERFACE,
    &GUID_PLATFORM_INTERFACE,
};
static const ULONG kInterfaceRoles[VA_INTERFACE_COUNT] = {
    SIM_DEVICE_CONTROL_INTERFACE,
    SIM_DEVICE_PLATFORM_INTERFACE,
};

/* Both outputs are copied with their terminators and without a length check, so the buffers must
   hold at least 22 and 20 characters; the callers pass 32. */
static void VaPathNames(ULONG ulIndex, WCHAR* pwszDevice, WCHAR* pwszLink) {
    static const WCHAR kDevice[] = L"\\Device\\VireloAuxCtl1";
    static const WCHAR kLink[] = L"\\DosDevices\\AUXCTL1";
    RtlCopyMemory(pwszDevice, kDevice, sizeof(kDevice));
    RtlCopyMemory(pwszLink, kLink, sizeof(kLink));
    /* ARRAYSIZE counts the terminator, so the last visible character is at size minus 2. Index 2
       turns the final "1" into "3". One digit is all there is room for, so the index must stay
       below 9. */
    pwszDevice[ARRAYSIZE(kDevice) - 2] = (WCHAR)(L'1' + ulIndex);
    pwszLink[ARRAYSIZE(kLink) - 2] = (WCHAR)(L'1' + ulIndex);
}

/* The caller holds ConfigLock. The flag changes to TRUE only when the link was really made, so a
   failed creation is tried again the next time the topology is applied. */
static void VaSetPathLink(ULONG ulIndex, BOOLEAN bLinked) {
    WCHAR wszDevice[32], wszLink[32];
    UNICODE_STRING Device, Link;

    /* A path without a device object is left alone, so a link must be removed while apPaths still
       holds the device. */
    if (g_Va.abPathLinked[ulIndex] == bLinked || g_Va.apPaths[ulIndex] == NULL) {
        return;
    }
    VaPathNames(ulIndex, wszDevice, wszLink);
    RtlInitUnicodeString(&Device, wszDevice);
    RtlInitUnicodeString(&Link, wszLink);
    if (bLinked) {
        if (NT_SUCCESS(IoCreateSymbolicLink(&Link, &Device))) {
            g_Va.abPathLinked[ulIndex] = TRUE;
        }
    } else {
        /* An opener gets "file not found" once the link is gone. */
        IoDeleteSymbolicLink(&Link);
        g_Va.abPathLinked[ulIndex] = FALSE;
    }
}

/*
 * Enabled and linked: listed and opens. Enabled with its link removed:
 * listed, but an open fails as for a missing device. Disabled: not listed.
 */
static void VaSetInterface(VA_DEVICE* pDevice, BOOLEAN bPresent, BOOLEAN bOpens) {
    if (!pDevice->bStarted) {
        return;
    }
    /* The link is put back in two cases: the member should open again, or it is about to be
       disabled. In the second case the disable then starts from the same state that the enable
       left behind. */
    if (pDevice->bEnabled && !pDevice->bLinked && (!bPresent || bOpens)) {
        if (NT_SUCCESS(IoCreateSymbolicLink(&pDevice->Link, &pDevice->PdoName))) {
            pDevice->bLinked = TRUE;
        }
    }
    if (bPresent != pDevice->bEnabled) {
        if (NT_SUCCESS(IoSetDeviceInterfaceState(&pDevice->Link, bPresent))) {
            pDevice->bEnabled = bPresent;
            /* The I/O manager creates the link on enabling and removes it on disabling, so both
               flags take the same value here. */
            pDevice->bLinked = bPresent;
        }
    }
    if (pDevice->bEnabled && pDevice->bLinked && !bOpens) {
        if (NT_SUCCESS(IoDeleteSymbolicLink(&pDevice->Link))) {
            pDevice->bLinked = FALSE;
        }
    }
}

/* A synchronization event used as a lock: a successful wait consumes the signal, and
   VaUnlockConfig gives it to one waiter. Unlike a fast mutex it does not raise the IRQL, so the
   link and interface calls can run at PASSIVE_LEVEL while it is held. It is not recursive; a
   second wait by the holder never returns. */
static void VaLockConfig(void) {
    KeWaitForSingleObject(&g_Va.ConfigLock, Executive, KernelMode, FALSE, NULL);
}

static void VaUnlockConfig(void) {
    KeSetEvent(&g_Va.ConfigLock, IO_NO_INCREMENT, FALSE);
}

/* Must be called without ConfigLock or StateLock held. The masks are read after ConfigLock is
   taken, so when two callers overlap, the later one applies the newer state. */
void VaApplyTopology(void) {
    ULONG ulPaths, ulPresent, ulOpens, i;
    VA_DEVICE* apInterfaces[VA_INTERFACE_COUNT];

    VaLockConfig();
    ExAcquireFastMutex(&g_Va.StateLock);
    ulPaths = g_Va.ulPathsOpen;
    ulPresent = g_Va.ulInterfacesPresent;
    ulOpens = g_Va.ulInterfacesOpen;
    for (i = 0; i < VA_INTERFACE_COUNT; ++i) {
        apInterfaces[i] = g_Va.apInterfaces[i];
    }
    /* A fast mutex raises the IRQL to APC_LEVEL, so the values are copied out and the mutex
       released before links or interfaces are touched. */
    ExReleaseFastMutex(&g_Va.StateLock);

    /* Bit i stands for AUXCTL(i+1). A mask of 0x5 links AUXCTL1 and AUXCTL3 and unlinks the other
       two. */
    for (i = 0; i < VA_PATH_COUNT; ++i) {
        VaSetPathLink(i, (ulPaths & (1u << i)) != 0);
    }
    for (i = 0; i < VA_INTERFACE_COUNT; ++i) {
        if (apInterfaces[i] != NULL) {
            VaSetInterface(apInterfaces[i], (ulPresent & (1u << i)) != 0,
                           (ulOpens & (1u << i)) != 0);
        }
    }
    VaUnlockConfig();
}

/* The status is returned from the parameter because the IRP may be gone once IoCompleteRequest has
   been called. */
static NTSTATUS VaComplete(PIRP pIrp, NTSTATUS Status, ULONG_PTR Information) {
    pIrp->IoStatus.Status = Status;
    pIrp->IoStatus.Information = Information;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return Status;
}

static void VaLogOpenClose(VA_DEVICE* pDevice, ULONG ulKind, ULONG ulShareAccess, NTSTATUS Status) {
    SIM_LOG_ENTRY Entry;

    /* Zeroing gives the fields that opens and closes do not use, such as the code, the lengths and
       the input bytes, a defined value of 0. */
    RtlZeroMemory(&Entry, sizeof(Entry));
    Entry.ulDevice = pDevice->ulRole;
    Entry.ulKind = ulKind;
    Entry.ulShareAccess = ulShareAccess;
    Entry.lStatus = Status;
    VaLog(&Entry);
}

/* Interface opens are also completed here and not sent to the lower device. An open that fails for
   lack of memory is still logged, with its failure status. */
static NTSTATUS VaDispatchCreate(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    VA_DEVICE* pDevice = (VA_DEVICE*)pDeviceObject->DeviceExtension;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    VA_HANDLE* pHandle;
    NTSTATUS Status = STATUS_SUCCESS;

    if (pDevice->ulRole == VA_ROLE_SIM) {
        return VaComplete(pIrp, STATUS_SUCCESS, 0);
    }
    pHandle = (VA_HANDLE*)ExAllocatePoolWithTag(NonPagedPool, sizeof(*pHandle), VA_POOL_TAG);
    if (pHandle == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        RtlZeroMemory(pHandle, sizeof(*pHandle));
        ExAcquireFastMutex(&g_Va.StateLock);
        /* The handle remembers the generation it was opened in, so that state kept in it can later
           be told apart from state read after a reset. */
        pHandle->ulGeneration = g_Va.ulGeneration;
        ExReleaseFastMutex(&g_Va.StateLock);
        pStack->FileObject->FsContext = pHandle;
    }
    VaLogOpenClose(pDevice, SIM_KIND_CREATE, pStack->Parameters.Create.ShareAccess, Status);
    return VaComplete(pIrp, Status, 0);
}

/* Frees the VA_HANDLE that VaDispatchCreate stored in FsContext. The sim control device has none,
   and its closes are not logged. */
static NTSTATUS VaDispatchClose(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    VA_DEVICE* pDevice = (VA_DEVICE*)pDeviceObject->DeviceExtension;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);

    if (pDevice->ulRole != VA_ROLE_SIM) {
        if (pStack->FileObject != NULL && pStack->FileObject->FsContext != NULL) {
            ExFreePoolWithTag(pStack->FileObject->FsContext, VA_POOL_TAG);
            pStack->FileObject->FsContext = NULL;
        }
        VaLogOpenClose(pDevice, SIM_KIND_CLOSE, 0, STATUS_SUCCESS);
    }
    return VaComplete(pIrp, STATUS_SUCCESS, 0);
}

/* VaDispatchControl completes its requests before it returns, so no queued IRP has to be cancelled
   when a handle is closed. */
static NTSTATUS VaDispatchCleanup(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    UNREFERENCED_PARAMETER(pDeviceObject);
    return VaComplete(pIrp, STATUS_SUCCESS, 0);
}

static NTSTATUS VaDispatchControl(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    VA_DEVICE* pDevice = (VA_DEVICE*)pDeviceObject->DeviceExtension;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    SIM_LOG_ENTRY Entry;
    ULONG ulInput;
    NTSTATUS Status;

    /* Cleared first, so a handler that fails without setting a byte count reports 0 bytes. */
    pIrp->IoStatus.Information = 0;
    if (pDevice->ulRole == VA_ROLE_SIM) {
        Status = VaSimRequest(pIrp, pStack);
        return VaComplete(pIrp, Status, pIrp->IoStatus.Information);
    }

    /* The output overwrites the input in the one system buffer: copy it first. */
    RtlZeroMemory(&Entry, sizeof(Entry));
    Entry.ulDevice = pDevice->ulRole;
    Entry.ulKind = SIM_KIND_REQUEST;
    Entry.ulCode = pStack->Parameters.DeviceIoControl.IoControlCode;
    Entry.ulInputLength = pStack->Parameters.DeviceIoControl.InputBufferLength;
    Entry.ulOutputLength = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    /* The entry keeps the full length while the copy is capped: a 200-byte input is logged as
       length 200 with its first 160 bytes. */
    ulInput = Entry.ulInputLength;
    if (ulInput > SIM_LOG_INPUT_BYTES) {
        ulInput = SIM_LOG_INPUT_BYTES;
    }
    if (ulInput != 0 && pIrp->AssociatedIrp.SystemBuffer != NULL) {
        RtlCopyMemory(Entry.abInput, pIrp->AssociatedIrp.SystemBuffer, ulInput);
    }

    Status = VaDriverRequest(pDevice, pIrp, pStack);

    Entry.lStatus = Status;
    Entry.ulBytesReturned = (ULONG)pIrp->IoStatus.Information;
    /* Logged ahead of completion, because completing the IRP can let the caller continue and read
       the log at once. It also gives up the IRP from which the byte count is taken. */
    VaLog(&Entry);
    return VaComplete(pIrp, Status, pIrp->IoStatus.Information);
}

/* Interface devices ---------------------------------------------------- */

static NTSTATUS VaStartCompletion(PDEVICE_OBJECT pDeviceObject, PIRP pIrp, PVOID pContext) {
    UNREFERENCED_PARAMETER(pDeviceObject);
    UNREFERENCED_PARAMETER(pIrp);
    KeSetEvent((PKEVENT)pContext, IO_NO_INCREMENT, FALSE);
    /* This stops completion at this driver, so VaDispatchPnp owns the IRP again and has to
       complete it a second time itself. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Frees the class slot so that VaAddDevice accepts a device for it again. The comparison keeps
   another device's entry from being cleared. */
static void VaForgetInterface(VA_DEVICE* pDevice) {
    ExAcquireFastMutex(&g_Va.StateLock);
    if (g_Va.apInterfaces[pDevice->ulInterface] == pDevice) {
        g_Va.apInterfaces[pDevice->ulInterface] = NULL;
    }
    ExReleaseFastMutex(&g_Va.StateLock);
}

static NTSTATUS VaDispatchPnp(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    VA_DEVICE* pDevice = (VA_DEVICE*)pDeviceObject->DeviceExtension;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    NTSTATUS Status;
    KEVENT Event;

    /* The named devices are not attached to a stack and have no lower device, so the IRP ends here
       with the status it arrived with. */
    if (pDevice->pLower == NULL) {
        Status = pIrp->IoStatus.Status;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return Status;
    }

    switch (pStack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        /* The bus device starts first; then the member may appear. */
        KeInitializeEvent(&Event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(pIrp);
        IoSetCompletionRoutine(pIrp, VaStartCompletion, &Event, TRUE, TRUE, TRUE);
        Status = IoCallDriver(pDevice->pLower, pIrp);
        /* The event lives on this stack frame, so a pending IRP must be waited for before
           returning. The final status is then read from the IRP, since STATUS_PENDING says nothing
           about the outcome. */
        if (Status == STATUS_PENDING) {
            KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL);
        }
        Status = pIrp->IoStatus.Status;
        if (NT_SUCCESS(Status)) {
            VaLockConfig();
            pDevice->bStarted = TRUE;
            /* VaApplyTopology takes ConfigLock itself, so holding on to it here would deadlock. */
            VaUnlockConfig();
            VaApplyTopology();
        }
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return Status;

    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        VaLockConfig();
        /* This must come before bStarted is cleared, because VaSetInterface does nothing for a
           device that is not started. For the same reason a remove that follows a surprise removal
           passes through here without effect. */
        VaSetInterface(pDevice, FALSE, FALSE);
        pDevice->bStarted = FALSE;
        VaUnlockConfig();
        if (pStack->MinorFunction == IRP_MN_SURPRISE_REMOVAL) {
            break;
        }
        /* From here to the end the order matters: the IRP goes down while the lower device is
           still attached, then the device is detached, its strings are freed, and it is deleted
           last because pDevice lives inside it. The IRP must not be touched after IoCallDriver. */
        VaForgetInterface(pDevice);
        pIrp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(pIrp);
        Status = IoCallDriver(pDevice->pLower, pIrp);
        IoDetachDevice(pDevice->pLower);
        RtlFreeUnicodeString(&pDevice->Link);
        if (pDevice->PdoName.Buffer != NULL) {
            ExFreePoolWithTag(pDevice->PdoName.Buffer, VA_POOL_TAG);
        }
        IoDeleteDevice(pDeviceObject);
        return Status;

    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(pIrp);
    return IoCallDriver(pDevice->pLower, pIrp);
}

static NTSTATUS VaDispatchPower(PDEVICE_OBJECT pDeviceObject, PIRP pIrp) {
    VA_DEVICE* pDevice = (VA_DEVICE*)pDeviceObject->DeviceExtension;
    NTSTATUS Status;

    /* Called while the current stack location is still this driver's, so before the IRP is either
       completed or skipped. */
    PoStartNextPowerIrp(pIrp);
    if (pDevice->pLower == NULL) {
        Status = pIrp->IoStatus.Status;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return Status;
    }
    IoSkipCurrentIrpStackLocation(pIrp);
    return PoCallDriver(pDevice->pLower, pIrp);
}

/* Compares whole zero-terminated strings and ignores case for the letters A to Z only. "ab" equals
   "AB", but "AB" and "AB2" differ where the terminator meets the "2". */
static BOOLEAN VaSameText(const WCHAR* pwszA, const WCHAR* pwszB) {
    for (;; ++pwszA, ++pwszB) {
        WCHAR a = *pwszA, b = *pwszB;
        if (a >= L'a' && a <= L'z') {
            a = (WCHAR)(a - L'a' + L'A');
        }
        if (b >= L'a' && b <= L'z') {
            b = (WCHAR)(b - L'a' + L'A');
        }
        if (a != b) {
            return FALSE;
        }
        if (a == 0) {
            return TRUE;
        }
    }
}

/* The installer gives each root device a hardware ID naming its class. */
static ULONG VaInterfaceOf(PDEVICE_OBJECT pPdo) {
    /* The property is a list of strings, and the comparison stops at the first terminator, so just
       the first ID counts. Of the 256 bytes 252 are offered, which leaves two zero characters at
       the end. A failed read or another ID gives index 0, the control class. */
    WCHAR wszIds[128];
    ULONG ulNeeded = 0;

    RtlZeroMemory(wszIds, sizeof(wszIds));
    if (NT_SUCCESS(IoGetDeviceProperty(pPdo, DevicePropertyHardwareID, sizeof(wszIds) - 4, wszIds,
                                       &ulNeeded)) &&
        VaSameText(wszIds, L"" SIM_HARDWARE_ID_PLATFORM)) {
        return 1;
    }
    return 0;
}

/* On success pName owns a pool buffer that the caller frees with VA_POOL_TAG. On failure pName is
   left untouched. */
static NTSTATUS VaQueryPdoName(PDEVICE_OBJECT pPdo, UNICODE_STRING* pName) {
    ULONG ulNeeded = 0;
    NTSTATUS Status;
    WCHAR* pwszName;

    /* A call with no buffer asks for the size, so STATUS_BUFFER_TOO_SMALL is the expected answer
       here. */
    Status = IoGetDeviceProperty(pPdo, DevicePropertyPhysicalDeviceObjectName, 0, NULL, &ulNeeded);
    if (Status != STATUS_BUFFER_TOO_SMALL || ulNeeded < sizeof(WCHAR) || ulNeeded > 0x1000) {
        /* An unexpected success is turned into a failure, so the caller never goes on with an
           empty name. */
        return NT_SUCCESS(Status) ? STATUS_UNSUCCESSFUL : Status;
    }
    pwszName = (WCHAR*)ExAllocatePoolWithTag(NonPagedPool, ulNeeded + sizeof(WCHAR), VA_POOL_TAG);
    if (pwszName == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    /* The extra zeroed character guarantees the terminator that RtlInitUnicodeString looks for. */
    RtlZeroMemory(pwszName, ulNeeded + sizeof(WCHAR));
    Status = IoGetDeviceProperty(pPdo, DevicePropertyPhysicalDeviceObjectName, ulNeeded, pwszName,
                                 &ulNeeded);
    if (!NT_SUCCESS(Status)) {
        ExFreePoolWithTag(pwszName, VA_POOL_TAG);
        return Status;
    }
    RtlInitUnicodeString(pName, pwszName);
    return STATUS_SUCCESS;
}

/* One device is accepted per class, and a second is refused while the slot is taken. The function
   device itself has no name; it is reached through an interface link that points to the physical
   device's name. Each failure path undoes what was built up to that point. */
static NTSTATUS VaAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo) {
    ULONG ulInterface = VaInterfaceOf(pPdo);
    PDEVICE_OBJECT pFdo = NULL;
    VA_DEVICE* pDevice;
    NTSTATUS Status;

    ExAcquireFastMutex(&g_Va.StateLock);
    Status =
        g_Va.apInterfaces[ulInterface] != NULL ? STATUS_DEVICE_CONFIGURATION_ERROR : STATUS_SUCCESS;
    ExReleaseFastMutex(&g_Va.StateLock);
    if (!NT_SUCCESS(Status)) {
        return Status;
    }

    Status = IoCreateDevice(pDriver, sizeof(VA_DEVICE), NULL, FILE_DEVICE_UNKNOWN,
                            FILE_DEVICE_SECURE_OPEN, FALSE, &pFdo);
    if (!NT_SUCCESS(Status)) {
        return Status;
    }
    pDevice = (VA_DEVICE*)pFdo->DeviceExtension;
    RtlZeroMemory(pDevice, sizeof(*pDevice));
    pDevice->ulRole = kInterfaceRoles[ulInterface];
    pDevice->ulInterface = ulInterface;
    pDevice->pPdo = pPdo;

    Status = VaQueryPdoName(pPdo, &pDevice->PdoName);
    if (NT_SUCCESS(Status)) {
        Status =
            IoRegisterDeviceInterface(pPdo, kInterfaceClasses[ulInterface], NULL, &pDevice->Link);
    }
    if (!NT_SUCCESS(Status)) {
        /* The extension was zeroed, so a non-NULL buffer means the name query succeeded and the
           registration failed. Link holds nothing to free in either case. */
        if (pDevice->PdoName.Buffer != NULL) {
            ExFreePoolWithTag(pDevice->PdoName.Buffer, VA_POOL_TAG);
        }
        IoDeleteDevice(pFdo);
        return Status;
    }

    pDevice->pLower = IoAttachDeviceToDeviceStack(pFdo, pPdo);
    if (pDevice->pLower == NULL) {
        RtlFreeUnicodeString(&pDevice->Link);
        ExFreePoolWithTag(pDevice->PdoName.Buffer, VA_POOL_TAG);
        IoDeleteDevice(pFdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    pFdo->Flags |= DO_BUFFERED_IO;
    /* The I/O manager clears this flag by itself only for devices created during DriverEntry;
       while it is set, the device cannot be opened. */
    pFdo->Flags &= ~DO_DEVICE_INITIALIZING;

    ExAcquireFastMutex(&g_Va.StateLock);
    /* Published last, when the device is complete. VaApplyTopology can now find it but passes over
       it until the start IRP has set bStarted. */
    g_Va.apInterfaces[ulInterface] = pDevice;
    ExReleaseFastMutex(&g_Va.StateLock);
    return STATUS_SUCCESS;
}

/* Driver --------------------------------------------------------------- */

static NTSTATUS VaCreateNamedDevice(PDRIVER_OBJECT pDriver, const WCHAR* pwszName, ULONG ulRole,
                                    PDEVICE_OBJECT* ppDevice) {
    UNICODE_STRING Name;
    NTSTATUS Status;
    VA_DEVICE* pDevice;

    RtlInitUnicodeString(&Name, pwszName);
    Status = IoCreateDevice(pDriver, sizeof(VA_DEVICE), &Name, FILE_DEVICE_UNKNOWN,
                            FILE_DEVICE_SECURE_OPEN, FALSE, ppDevice);
    if (!NT_SUCCESS(Status)) {
        *ppDevice = NULL;
        return Status;
    }
    pDevice = (VA_DEVICE*)(*ppDevice)->DeviceExtension;
    /* Zeroing leaves pLower NULL, which is how the PnP and power routines recognise a device
       without a stack below it. */
    RtlZeroMemory(pDevice, sizeof(*pDevice));
    pDevice->ulRole = ulRole;
    (*ppDevice)->Flags |= DO_BUFFERED_IO;
    (*ppDevice)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Copes with a partly built set, since DriverEntry reaches it through VaUnload after a failure.
   Links that were not made and devices that are NULL are skipped. */
static void VaDeleteNamedDevices(void) {
    UNICODE_STRING Link;
    ULONG i;

    VaLockConfig();
    for (i = 0; i < VA_PATH_COUNT; ++i) {
        /* The link goes first: once apPaths is NULL, VaSetPathLink returns early and the link
           would stay behind. */
        VaSetPathLink(i, FALSE);
        if (g_Va.apPaths[i] != NULL) {
            IoDeleteDevice(g_Va.apPaths[i]);
            g_Va.apPaths[i] = NULL;
        }
    }
    VaUnlockConfig();
    if (g_Va.bSimLinked) {
        RtlInitUnicodeString(&Link, L"\\DosDevices\\VireloSimCtl");
        IoDeleteSymbolicLink(&Link);
        g_Va.bSimLinked = FALSE;
    }
    if (g_Va.pSimControl != NULL) {
        IoDeleteDevice(g_Va.pSimControl);
        g_Va.pSimControl = NULL;
    }
}

static void VaUnload(PDRIVER_OBJECT pDriver) {
    UNREFERENCED_PARAMETER(pDriver);
    VaDeleteNamedDevices();
    /* The log is freed after the named devices are deleted, because the dispatch routines write to
       it. */
    if (g_Va.pLog != NULL) {
        ExFreePoolWithTag(g_Va.pLog, VA_POOL_TAG);
        g_Va.pLog = NULL;
    }
}

NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING pRegistryPath) {
    UNICODE_STRING Name, Link;
    WCHAR wszDevice[32], wszLink[32];
    NTSTATUS Status;
    ULONG i;

    UNREFERENCED_PARAMETER(pRegistryPath);

    /* The failure path relies on this: NULL pointers and FALSE flags mark what has not been
       created yet. */
    RtlZeroMemory(&g_Va, sizeof(g_Va));
    g_Va.pDriver = pDriver;
    /* The initial TRUE means signaled, so the lock starts out free. */
    KeInitializeEvent(&g_Va.ConfigLock, SynchronizationEvent, TRUE);
    ExInitializeFastMutex(&g_Va.StateLock);
    ExInitializeFastMutex(&g_Va.LogLock);
    g_Va.ulNextSequence = 1;
    g_Va.pLog = (SIM_LOG_ENTRY*)ExAllocatePoolWithTag(
        NonPagedPool, sizeof(SIM_LOG_ENTRY) * SIM_LOG_CAPACITY, VA_POOL_TAG);
    if (g_Va.pLog == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ExAcquireFastMutex(&g_Va.StateLock);
    VaResetRecordsLocked();
    ExReleaseFastMutex(&g_Va.StateLock);

    pDriver->DriverUnload = VaUnload;
    pDriver->DriverExtension->AddDevice = VaAddDevice;
    pDriver->MajorFunction[IRP_MJ_CREATE] = VaDispatchCreate;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = VaDispatchClose;
    pDriver->MajorFunction[IRP_MJ_CLEANUP] = VaDispatchCleanup;
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = VaDispatchControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = VaDispatchPnp;
    pDriver->MajorFunction[IRP_MJ_POWER] = VaDispatchPower;

    Status =
        VaCreateNamedDevice(pDriver, L"\\Device\\VireloSimCtl", VA_ROLE_SIM, &g_Va.pSimControl);
    /* The status is tested before each round, so the first failure ends the loop and stays in
       Status. Index 0 becomes role SIM_DEVICE_AUXCTL1, index 1 the next one, and so on. */
    for (i = 0; NT_SUCCESS(Status) && i < VA_PATH_COUNT; ++i) {
        VaPathNames(i, wszDevice, wszLink);
        Status = VaCreateNamedDevice(pDriver, wszDevice, SIM_DEVICE_AUXCTL1 + i, &g_Va.apPaths[i]);
    }
    if (NT_SUCCESS(Status)) {
        RtlInitUnicodeString(&Name, L"\\Device\\VireloSimCtl");
        RtlInitUnicodeString(&Link, L"\\DosDevices\\VireloSimCtl");
        Status = IoCreateSymbolicLink(&Link, &Name);
        g_Va.bSimLinked = NT_SUCCESS(Status);
    }
    if (!NT_SUCCESS(Status)) {
        /* The system does not call the unload routine when DriverEntry fails, so it is called
           directly. */
        VaUnload(pDriver);
        return Status;
    }
    /* Comes after every step that can fail the load; a path link that cannot be made here does
       not. The interface slots are still empty, as the PnP manager adds devices after DriverEntry
       has returned, and those apply the topology again when they start. */
    VaApplyTopology();
    return STATUS_SUCCESS;
}
