/*
 * Measures what another process holds: handles, GDI and USER objects, private memory and CPU time.
 * MeasureFootprint asks the documented Windows call first for each figure and takes a zero as no
 * answer, then falls back on counting for itself from system lists, the target's memory or its
 * windows. Each figure carries the name of the source it came from, so a reader of the report can
 * tell a reported number from a counted one. The fallbacks read ntdll structures through layouts
 * declared here, which hold only for 64-bit processes. ProcessCpuTime walks the system's process
 * list and needs just a process ID, while DescribeOwnHandle names a handle of the calling process.
 */
#include "ProcessProbe.h"

#include <psapi.h>
#include <stddef.h>
#include <stdio.h>

#include <vector>

namespace {

// SystemExtendedHandleInformation: one entry per open handle of any process.
const ULONG kSystemExtendedHandleInformation = 64;
// The query's answer when the buffer is too small. The cast makes it a negative LONG, the type in
// which the status values come back.
const LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
const ULONG kProcessBasicInformation = 0;
const ULONG kSystemProcessInformation = 5;

// The head of one SYSTEM_PROCESS_INFORMATION entry, 64-bit layout.
struct ProcessEntry {
    // Distance in bytes from the start of this entry to the next one, as entries vary in length; 0
    // marks the last.
    ULONG ulNextEntryOffset;
    ULONG cThreads;
    LARGE_INTEGER liWorkingSetPrivateSize;
    ULONG ulHardFaultCount;
    ULONG cThreadsHighWatermark;
    ULONGLONG ullCycleTime;
    LARGE_INTEGER liCreateTime;
    // User and kernel time are in units of 100 ns, and ProcessCpuTime adds the two.
    LARGE_INTEGER liUserTime;
    LARGE_INTEGER liKernelTime;
    USHORT usImageNameLength;
    USHORT usImageNameMaximumLength;
    PWSTR pwszImageName;
    LONG lBasePriority;
    // Holds the process ID as a pointer-sized number; it is not a handle that can be opened or
    // closed.
    HANDLE hUniqueProcessId;
};
// Guards the padding: the fields up to the kernel time end at 56, the two lengths and 4 bytes of
// padding reach 64, the name pointer 72, and the priority with its padding 80.
static_assert(offsetof(ProcessEntry, hUniqueProcessId) == 80, "64-bit process entry");

struct HandleEntry {
    PVOID pObject;
    ULONG_PTR ulProcessId;
    ULONG_PTR ulHandle;
    ULONG ulGrantedAccess;
    USHORT usCreatorBackTraceIndex;
    USHORT usObjectTypeIndex;
    ULONG ulAttributes;
    ULONG ulReserved;
};

// A header followed by cHandles entries in the same buffer. The array is declared with one element
// only to give the position of the first, so the count sets the bound, not the declared size.
struct HandleList {
    ULONG_PTR cHandles;
    ULONG_PTR ulReserved;
    HandleEntry aEntries[1];
};

// Must match the whole structure in size, because the query checks the length it is given; only
// pPeb is used here.
struct BasicInformation {
    LONG lExitStatus;
    PVOID pPeb;
    ULONG_PTR ulAffinityMask;
    LONG lBasePriority;
    ULONG_PTR ulProcessId;
    ULONG_PTR ulParentProcessId;
};

// A counted string: cb is its length in bytes, not characters, and no terminating zero should be
// relied on.
struct UNICODE_STRING_VIEW {
    USHORT cb;
    USHORT cbMaximum;
    const WCHAR* pwsz;
};

// One entry of the per-process GDI handle table that the PEB points to.
struct GdiHandleEntry {
    UINT64 ullObject;
    ULONG ulOwner;
    USHORT usUnique; // bit 7: a stock object
    UCHAR ucType;    // 0: free
    UCHAR ucFlags;
    UINT64 ullUserPointer;
};
// 8 + 4 + 2 + 1 + 1 + 8 bytes. A different size would put every entry after the first out of step
// when the table is copied over as one block.
static_assert(sizeof(GdiHandleEntry) == 24, "64-bit GDI handle entry");
// 65536 entries of 24 bytes make 1572864 bytes, copied in a single read.
const size_t kGdiHandleCount = 0x10000;
const size_t kPebGdiTableOffset = 0xF8; // PEB.GdiSharedHandleTable, 64-bit

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// Through void*: FARPROC and the real signature are unrelated types.
template <class Function>
Function NtdllProc(const char* pszName) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), pszName)));
}

// Collects the handle values of one process by filtering the list of the whole system. The output
// vector is touched only on success.
bool ReadHandleValues(DWORD dwProcessId, std::vector<ULONG_PTR>* pValues) {
    auto pfnQuery = NtdllProc<QuerySystemInformation>("NtQuerySystemInformation");
    if (pfnQuery == nullptr) {
        return false;
    }
    std::vector<BYTE> buffer(1 << 20);
    // The buffer starts at 1 MiB and doubles on each mismatch, so the eighth and last try offers
    // 128 MiB. The limit keeps a query that never fits from looping for ever.
    for (int iTry = 0; iTry < 8; ++iTry) {
        ULONG cbNeeded = 0;
        const LONG lStatus = pfnQuery(kSystemExtendedHandleInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &cbNeeded);
        if (lStatus == kStatusInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other status is final, since a larger buffer would not change it.
        if (lStatus != 0) {
            return false;
        }
        const auto* pList = reinterpret_cast<const HandleList*>(buffer.data());
        pValues->clear();
        for (ULONG_PTR i = 0; i < pList->cHandles; ++i) {
            if (pList->aEntries[i].ulProcessId == dwProcessId) {
                pValues->push_back(pList->aEntries[i].ulHandle);
            }
        }
        return true;
    }
    return false;
}

bool CountHandlesInSystemList(DWORD dwProcessId, DWORD* pdwCount) {
    std::vector<ULONG_PTR> values;
    if (!ReadHandleValues(dwProcessId, &values)) {
        return false;
    }
    *pdwCount = static_cast<DWORD>(values.size());
    return true;
}

// Follows a pointer chain in the target: its PEB address, then the table address stored in the
// PEB, then the table. The handle therefore needs the right to read the process's memory as well
// as to query it.
bool CountGdiTableEntries(HANDLE hProcess, DWORD* pdwCount) {
    auto pfnQuery = NtdllProc<QueryInformationProcess>("NtQueryInformationProcess");
    if (pfnQuery == nullptr) {
        return false;
    }
    BasicInformation info = {};
    if (pfnQuery(hProcess, kProcessBasicInformation, &info, sizeof(info), nullptr) != 0 ||
        info.pPeb == nullptr) {
        return false;
    }
    // An address in the target's address space, not in ours, so it may only be handed to
    // ReadProcessMemory and never dereferenced here.
    UINT64 ullTable = 0;
    SIZE_T cbRead = 0;
    if (!ReadProcessMemory(hProcess, static_cast<BYTE*>(info.pPeb) + kPebGdiTableOffset, &ullTable,
                           sizeof(ullTable), &cbRead) ||
        ullTable == 0) {
        return false;
    }
    std::vector<GdiHandleEntry> table(kGdiHandleCount);
    if (!ReadProcessMemory(hProcess, reinterpret_cast<void*>(ullTable), table.data(),
                           table.size() * sizeof(GdiHandleEntry), &cbRead)) {
        return false;
    }
    DWORD dwCount = 0;
    for (const GdiHandleEntry& entry : table) {
        // Stock objects exist without the program creating them, so they are left out. The owner
        // field is not compared, so the count relies on the table belonging to this one process.
        if (entry.ucType != 0 && (entry.usUnique & 0x80) == 0) {
            ++dwCount;
        }
    }
    *pdwCount = dwCount;
    return true;
}

// Carries the wanted process ID into the window callbacks and the running total back out, through
// their LPARAM.
struct WindowCount {
    DWORD dwProcessId;
    DWORD dwCount;
};

// Returning TRUE keeps the enumeration going; FALSE would cut the count short.
BOOL CALLBACK CountChild(HWND, LPARAM lParam) {
    ++reinterpret_cast<WindowCount*>(lParam)->dwCount;
    return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND hWnd, LPARAM lParam) {
    auto* pCount = reinterpret_cast<WindowCount*>(lParam);
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    if (dwOwner == pCount->dwProcessId) {
        ++pCount->dwCount;
        // EnumChildWindows visits nested children as well, so CountChild must not recurse, or the
        // deeper windows would be counted more than once.
        EnumChildWindows(hWnd, CountChild, lParam);
    }
    return TRUE;
}

// Adds up the committed private regions by walking the address space. Reserved ranges, mapped
// files and program images are left out. The result is 0 when the process cannot be queried at
// all.
SIZE_T SumPrivateCommit(HANDLE hProcess) {
    SIZE_T cbTotal = 0;
    MEMORY_BASIC_INFORMATION mbi;
    // Addresses as numbers: the first region starts at 0, and a pointer may
    // neither step off a null pointer nor wrap past the top of the space.
    ULONG_PTR ulAddress = 0;
    while (VirtualQueryEx(hProcess, reinterpret_cast<LPCVOID>(ulAddress), &mbi, sizeof(mbi)) ==
           sizeof(mbi)) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) {
            cbTotal += mbi.RegionSize;
        }
        // Regions lie end to end: one at 0x10000 of size 0x3000 leads to 0x13000. If the sum wraps
        // or fails to advance, the walk stops instead of starting over.
        const ULONG_PTR ulNext = reinterpret_cast<ULONG_PTR>(mbi.BaseAddress) + mbi.RegionSize;
        if (ulNext <= ulAddress) {
            break;
        }
        ulAddress = ulNext;
    }
    return cbTotal;
}

// The system's list of processes; empty when it cannot be read.
std::vector<BYTE> ReadProcessList() {
    auto pfnQuery = NtdllProc<QuerySystemInformation>("NtQuerySystemInformation");
    // Starts at 256 KiB and doubles as needed, up to 32 MiB on the eighth try.
    std::vector<BYTE> buffer(1 << 18);
    for (int iTry = 0; pfnQuery != nullptr && iTry < 8; ++iTry) {
        ULONG cbNeeded = 0;
        const LONG lStatus = pfnQuery(kSystemProcessInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &cbNeeded);
        if (lStatus == kStatusInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (lStatus == 0) {
            // Returned at its full size, not cut to the bytes written, so a reader must stop at
            // the entry whose next offset is 0 and not at the end of the buffer.
            return buffer;
        }
        break;
    }
    return std::vector<BYTE>();
}

} // namespace

// An empty result can mean either that the process has no listed handles or that the list could
// not be read.
std::vector<ULONG_PTR> HandleValues(DWORD dwProcessId) {
    std::vector<ULONG_PTR> values;
    ReadHandleValues(dwProcessId, &values);
    return values;
}

// Gives the type of a handle followed by its name, or for a thread its ID and starting point. The
// value is looked up in the calling process's own handle table, so one taken from another process
// would name something unrelated, or nothing.
std::string DescribeOwnHandle(ULONG_PTR ulHandle) {
    using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    auto pfnQuery = NtdllProc<QueryObject>("NtQueryObject");
    if (pfnQuery == nullptr) {
        return "?";
    }
    // ObjectNameInformation (1) and ObjectTypeInformation (2) both start
    // with the name as a counted UTF-16 string.
    auto query = [&](ULONG ulClass) {
        // Aligned because a structure with a pointer in it is read from these bytes. Zeroed, so an
        // answer without a name yields a null pointer and an empty text.
        alignas(8) BYTE abInfo[1024] = {};
        ULONG cb = 0;
        if (pfnQuery(reinterpret_cast<HANDLE>(ulHandle), ulClass, abInfo, sizeof(abInfo) - 2,
                     &cb) != 0) {
            return std::string();
        }
        const auto* pName = reinterpret_cast<const UNICODE_STRING_VIEW*>(abInfo);
        std::string text;
        // cb / 2 turns bytes into characters: the type name File has cb 8 and gives 4. Characters
        // outside ASCII become question marks.
        for (USHORT i = 0; pName->pwsz != nullptr && i < pName->cb / 2; ++i) {
            text += pName->pwsz[i] < 128 ? static_cast<char>(pName->pwsz[i]) : '?';
        }
        return text;
    };
    const std::string type = query(2);
    std::string detail = query(1);
    if (type == "Thread") {
        // Whose thread: the module its start address lies in.
        using QueryThread = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
        auto pfnThread = NtdllProc<QueryThread>("NtQueryInformationThread");
        void* pStart = nullptr;
        char szModule[MAX_PATH] = "?";
        HMODULE hModule = nullptr;
        // Each step needs the one before it: the start address first, then the module that
        // contains it. The lookup leaves the module's reference count alone, so nothing has to be
        // freed afterwards.
        if (pfnThread != nullptr &&
            pfnThread(reinterpret_cast<HANDLE>(ulHandle), 9 /* Win32StartAddress */, &pStart,
                      sizeof(pStart), nullptr) == 0 &&
            GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(pStart), &hModule)) {
            GetModuleFileNameA(hModule, szModule, sizeof(szModule));
        }
        char szText[MAX_PATH + 64];
        // The offset is the start address less the module's base, so 0x7ff600001000 in a module at
        // 0x7ff600000000 prints as +0x1000. With no module found, the name stays ? and the number
        // is the whole address.
        snprintf(szText, sizeof(szText), "id %lu, starting in %s+%#llx",
                 GetThreadId(reinterpret_cast<HANDLE>(ulHandle)), szModule,
                 static_cast<unsigned long long>(static_cast<BYTE*>(pStart) -
                                                 reinterpret_cast<BYTE*>(hModule)));
        detail = szText;
    }
    return type + (detail.empty() ? "" : " " + detail);
}

// Returns false, with the output untouched, when the list cannot be read or the process is no
// longer in it, so a caller must test the result before using the value.
bool ProcessCpuTime(DWORD dwProcessId, ULONGLONG* pull100ns) {
    const std::vector<BYTE> list = ReadProcessList();
    size_t offset = 0;
    // Makes sure a whole entry head fits before it is read; an empty list fails this at once.
    while (offset + sizeof(ProcessEntry) <= list.size()) {
        const auto* pEntry = reinterpret_cast<const ProcessEntry*>(list.data() + offset);
        if (reinterpret_cast<ULONG_PTR>(pEntry->hUniqueProcessId) == dwProcessId) {
            *pull100ns = static_cast<ULONGLONG>(pEntry->liUserTime.QuadPart) +
                         static_cast<ULONGLONG>(pEntry->liKernelTime.QuadPart);
            return true;
        }
        if (pEntry->ulNextEntryOffset == 0) {
            break;
        }
        offset += pEntry->ulNextEntryOffset;
    }
    return false;
}

// Returns true only if no figure had to be given up. The footprint is written in either case, so a
// caller that needs just one figure can check that one and ignore the result, as RunStartup does
// with the private bytes.
bool MeasureFootprint(HANDLE hProcess, DWORD dwProcessId, Footprint* pFootprint) {
    Footprint f;
    bool bAll = true;

    if (!GetProcessHandleCount(hProcess, &f.dwReportedHandles)) {
        f.dwReportedHandles = 0;
    }
    // A running program holds at least a few handles, so a count of 0 is taken as a call that gave
    // no real answer.
    if (f.dwReportedHandles != 0) {
        f.dwHandles = f.dwReportedHandles;
        f.pszHandlesFrom = "GetProcessHandleCount";
    } else if (CountHandlesInSystemList(dwProcessId, &f.dwHandles)) {
        f.pszHandlesFrom = "system handle list";
    } else {
        f.pszHandlesFrom = "none";
        bAll = false;
    }

    f.dwReportedGdi = GetGuiResources(hProcess, GR_GDIOBJECTS);
    if (f.dwReportedGdi != 0) {
        f.dwGdiObjects = f.dwReportedGdi;
        f.pszGdiFrom = "GetGuiResources";
    } else if (CountGdiTableEntries(hProcess, &f.dwGdiObjects)) {
        f.pszGdiFrom = "GDI handle table";
    } else {
        f.pszGdiFrom = "none";
        bAll = false;
    }

    f.dwReportedUser = GetGuiResources(hProcess, GR_USEROBJECTS);
    if (f.dwReportedUser != 0) {
        f.dwUserObjects = f.dwReportedUser;
        f.pszUserFrom = "GetGuiResources";
    } else {
        // This fallback sees windows only, not menus, cursors or other USER objects, and does not
        // clear bAll. The source name tells the two kinds of count apart.
        WindowCount count = {dwProcessId, 0};
        EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
        f.dwUserObjects = count.dwCount;
        f.pszUserFrom = "windows";
    }

    PROCESS_MEMORY_COUNTERS_EX counters = {};
    // The size tells the call that the extended structure is meant; PrivateUsage exists only
    // there.
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
        f.cbReportedPrivate = counters.PrivateUsage;
    }
    if (f.cbReportedPrivate != 0) {
        f.cbPrivate = f.cbReportedPrivate;
        f.pszPrivateFrom = "PrivateUsage";
    } else {
        f.cbPrivate = SumPrivateCommit(hProcess);
        f.pszPrivateFrom = "private committed pages";
        // No live process has zero private pages, so 0 here means the walk could not read the
        // process.
        bAll = bAll && f.cbPrivate != 0;
    }

    *pFootprint = f;
    return bAll;
}

// The source names are printed with %s and must not be null, so pass a footprint that
// MeasureFootprint has filled. A text longer than the buffer would be cut, not overrun it.
std::string DescribeFootprint(const Footprint& f) {
    char szText[512];
    snprintf(szText, sizeof(szText),
             "handles %lu (%s), GDI %lu (%s), USER %lu (%s), private %llu bytes (%s)",
             static_cast<unsigned long>(f.dwHandles), f.pszHandlesFrom,
             static_cast<unsigned long>(f.dwGdiObjects), f.pszGdiFrom,
             static_cast<unsigned long>(f.dwUserObjects), f.pszUserFrom,
             static_cast<unsigned long long>(f.cbPrivate), f.pszPrivateFrom);
    return szText;
}
