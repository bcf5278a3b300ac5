/*
 * Drives the simulated driver through its control device, so that a caller can set what the driver
 * holds, how it answers and which devices can be found, and read back what it logged. Connect
 * opens one handle, and the operations on the simulation all go through Control, which needs that
 * handle. They report failure as false and leave the reason in m_dwLastError. Changes to a reply's
 * status or byte count first read the current state, because the two are sent together. The log is
 * read in chunks by sequence number, and ReadRequests filters what ReadLog collects.
 */
#include "SimClient.h"

#include <string.h>

namespace {

// A log read asks for this much at a time; the stand-in fills what fits.
const DWORD kLogChunkEntries = 256;

const DWORD kGetCodes[] = {IOCTL_GET_EFFECT_SETTINGS, IOCTL_GET_ENDPOINT_SETTINGS};
const DWORD kSetCodes[] = {IOCTL_SET_EFFECT_SETTINGS, IOCTL_SET_ENDPOINT_SETTINGS};

// Writes no terminator and does not clear the rest of the field, so callers pass a zeroed record.
// A null ID leaves the field empty, and a longer one is cut at ENDPOINT_ID_MAX_UNITS.
void CopyEndpointId(LPCWSTR pwszEndpointId, SIM_RECORD_IO* pIo) {
    if (pwszEndpointId == nullptr) {
        return;
    }
    for (size_t i = 0; i < ENDPOINT_ID_MAX_UNITS && pwszEndpointId[i] != L'\0'; ++i) {
        pIo->wszEndpointId[i] = pwszEndpointId[i];
    }
}

} // namespace

CSimClient::CSimClient() : m_hControl(INVALID_HANDLE_VALUE), m_dwLastError(0) {}

CSimClient::~CSimClient() {
    Disconnect();
}

// Drops an earlier handle first, so a second call reconnects and does not leak. After a failure
// the object is disconnected, and a later request replaces the error kept here with
// ERROR_NOT_CONNECTED.
bool CSimClient::Connect() {
    Disconnect();
    m_hControl =
        CreateFileA(SIM_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_hControl == INVALID_HANDLE_VALUE) {
        m_dwLastError = GetLastError();
        return false;
    }
    return true;
}

void CSimClient::Disconnect() {
    if (m_hControl != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hControl);
        // Marks the handle as gone, so that the destructor or another Disconnect does not close it
        // twice.
        m_hControl = INVALID_HANDLE_VALUE;
    }
}

// Waits for the request to finish, as no OVERLAPPED is given. Success does not clear
// m_dwLastError, so it tells something only after a false; *pcbReturned is written only on
// success.
bool CSimClient::Control(DWORD dwCode, const void* pInput, DWORD cbInput, void* pOutput,
                         DWORD cbOutput, DWORD* pcbReturned) {
    // DeviceIoControl needs a place for the count when there is no OVERLAPPED, even if the caller
    // does not want it.
    DWORD cbReturned = 0;
    if (m_hControl == INVALID_HANDLE_VALUE) {
        m_dwLastError = ERROR_NOT_CONNECTED;
        return false;
    }
    if (!DeviceIoControl(m_hControl, dwCode, const_cast<void*>(pInput), cbInput, pOutput, cbOutput,
                         &cbReturned, nullptr)) {
        m_dwLastError = GetLastError();
        return false;
    }
    if (pcbReturned != nullptr) {
        *pcbReturned = cbReturned;
    }
    return true;
}

bool CSimClient::Reset() {
    return Control(IOCTL_SIM_RESET, nullptr, 0, nullptr, 0);
}

bool CSimClient::GetState(SIM_STATE* pState) {
    return Control(IOCTL_SIM_GET_STATE, nullptr, 0, pState, sizeof(*pState));
}

bool CSimClient::SetValue(ULONG ulWhat, ULONG ulValue) {
    SIM_VALUE value = {ulWhat, ulValue};
    return Control(IOCTL_SIM_SET_VALUE, &value, sizeof(value), nullptr, 0);
}

bool CSimClient::SetReply(DWORD dwCode, LONG lStatus, ULONG ulByteCount) {
    SIM_REPLY reply = {dwCode, lStatus, ulByteCount};
    return Control(IOCTL_SIM_SET_REPLY, &reply, sizeof(reply), nullptr, 0);
}

// Changes a request's status and keeps its byte count.
bool CSimClient::SetStatus(DWORD dwCode, LONG lStatus) {
    SIM_STATE state;
    if (!GetState(&state)) {
        return false;
    }
    for (const SIM_REPLY& reply : state.aReplies) {
        if (reply.ulCode == dwCode) {
            return SetReply(dwCode, lStatus, reply.ulByteCount);
        }
    }
    // The state lists no reply for this code, so nothing was sent; the error is set here because
    // no request failed.
    m_dwLastError = ERROR_INVALID_PARAMETER;
    return false;
}

// Setting the value alone would leave an earlier FailVersion in force, so the status goes back to
// 0 as well. FailVersion changes only the status and leaves the value set here.
bool CSimClient::SetVersion(ULONG ulVersion) {
    return SetValue(SIM_VALUE_VERSION, ulVersion) && SetStatus(IOCTL_GET_DRIVER_VERSION, 0);
}

bool CSimClient::FailVersion(LONG lStatus) {
    return SetStatus(IOCTL_GET_DRIVER_VERSION, lStatus);
}

bool CSimClient::SetPlatformFlags(ULONG ulFlags) {
    return SetValue(SIM_VALUE_PLATFORM_FLAGS, ulFlags) && SetStatus(IOCTL_GET_PLATFORM_FLAGS, 0);
}

bool CSimClient::FailPlatformFlags(LONG lStatus) {
    return SetStatus(IOCTL_GET_PLATFORM_FLAGS, lStatus);
}

bool CSimClient::SetPathsOpen(ULONG ulMask) {
    return SetValue(SIM_VALUE_PATHS_OPEN, ulMask);
}

bool CSimClient::SetInterfacesPresent(ULONG ulMask) {
    return SetValue(SIM_VALUE_INTERFACES_PRESENT, ulMask);
}

bool CSimClient::SetInterfacesOpen(ULONG ulMask) {
    return SetValue(SIM_VALUE_INTERFACES_OPEN, ulMask);
}

// Leaves the mask of interfaces that can be opened as it was; Appear sets that one too.
bool CSimClient::Vanish() {
    return SetPathsOpen(0) && SetInterfacesPresent(0);
}

// Presence comes last, so the interfaces can already be opened when they show up. A step that
// fails skips the rest and leaves the earlier ones done.
bool CSimClient::Appear() {
    return SetPathsOpen(SIM_PATHS_ALL) && SetInterfacesOpen(SIM_INTERFACES_ALL) &&
           SetInterfacesPresent(SIM_INTERFACES_ALL);
}

bool CSimClient::SetRecord(const EFFECT_SETTINGS& settings, ULONG ulTarget,
                           LPCWSTR pwszEndpointId) {
    SIM_RECORD_IO io = {};
    io.ulTarget = ulTarget;
    // Only the settings are named as sent; the trailer in io is just zeros. SetTrailer does the
    // reverse.
    io.ulParts = SIM_PART_SETTINGS;
    CopyEndpointId(pwszEndpointId, &io);
    io.Settings = settings;
    return Control(IOCTL_SIM_SET_RECORD, &io, sizeof(io), nullptr, 0);
}

bool CSimClient::SetTrailer(const BYTE (&abTrailer)[ENDPOINT_TRAILER_SIZE], ULONG ulTarget,
                            LPCWSTR pwszEndpointId) {
    SIM_RECORD_IO io = {};
    io.ulTarget = ulTarget;
    io.ulParts = SIM_PART_TRAILER;
    CopyEndpointId(pwszEndpointId, &io);
    memcpy(io.abTrailer, abTrailer, sizeof(io.abTrailer));
    return Control(IOCTL_SIM_SET_RECORD, &io, sizeof(io), nullptr, 0);
}

bool CSimClient::GetRecord(SimRecord* pRecord, ULONG ulTarget, LPCWSTR pwszEndpointId) {
    SIM_RECORD_IO io = {};
    io.ulTarget = ulTarget;
    CopyEndpointId(pwszEndpointId, &io);
    // One buffer serves as question and answer: the target and ID go in, and the reply overwrites
    // them.
    if (!Control(IOCTL_SIM_GET_RECORD, &io, sizeof(io), &io, sizeof(io))) {
        return false;
    }
    // The request can succeed and still find no record. Either way of failing leaves *pRecord
    // untouched.
    if (!io.ulFound) {
        m_dwLastError = ERROR_NOT_FOUND;
        return false;
    }
    pRecord->Settings = io.Settings;
    memcpy(pRecord->abTrailer, io.abTrailer, sizeof(pRecord->abTrailer));
    pRecord->ullLastSetAddress = io.ullLastSetAddress;
    size_t cUnits = 0;
    // The bound keeps the scan inside the field when an ID fills it with no terminator.
    while (cUnits < ENDPOINT_ID_INPUT_SIZE / 2 && io.wszEndpointId[cUnits] != L'\0') {
        ++cUnits;
    }
    pRecord->endpointId.assign(io.wszEndpointId, cUnits);
    return true;
}

bool CSimClient::SetWord(ULONG ulOffset, ULONG ulValue) {
    SIM_WORD word = {ulOffset, ulValue};
    return Control(IOCTL_SIM_SET_WORD, &word, sizeof(word), nullptr, 0);
}

bool CSimClient::SetJack(ULONG ulJack) {
    return SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulHeadphoneJack), ulJack);
}

bool CSimClient::SetLevel(LONG lLevel) {
    // A negative level keeps its bits: -1 goes out as 0xFFFFFFFF.
    return SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulBassBoostLevel), static_cast<ULONG>(lLevel));
}

// Each get request keeps its own status, so one that was made to fail still fails with the new
// byte count.
bool CSimClient::SetGetByteCount(ULONG ulByteCount) {
    SIM_STATE state;
    if (!GetState(&state)) {
        return false;
    }
    for (const SIM_REPLY& reply : state.aReplies) {
        for (DWORD dwCode : kGetCodes) {
            if (reply.ulCode == dwCode && !SetReply(dwCode, reply.lStatus, ulByteCount)) {
                return false;
            }
        }
    }
    return true;
}

// SetStatus keeps each byte count, so one set by SetGetByteCount survives. The first failure stops
// the loop, with earlier codes already changed.
bool CSimClient::FailGets(LONG lStatus) {
    for (DWORD dwCode : kGetCodes) {
        if (!SetStatus(dwCode, lStatus)) {
            return false;
        }
    }
    return true;
}

bool CSimClient::FailSets(LONG lStatus) {
    for (DWORD dwCode : kSetCodes) {
        if (!SetStatus(dwCode, lStatus)) {
            return false;
        }
    }
    return true;
}

// Asks again from the entry after the last one received until a chunk comes back short or reaches
// the log's end. With 600 entries numbered from 0, the chunks hold 256, 256 and 88, and the short
// one ends it. With 512, the second chunk is full, but ulNext is 512 and equals ulNextSequence, so
// no empty read follows. On failure *pEntries keeps the chunks read before.
bool CSimClient::ReadLog(std::vector<SimLogEntry>* pEntries, ULONG ulFirst) {
    pEntries->clear();
    std::vector<BYTE> buffer(SIM_LOG_READ_HEADER_SIZE + kLogChunkEntries * sizeof(SimLogEntry));
    ULONG ulNext = ulFirst;
    for (;;) {
        DWORD cbReturned = 0;
        if (!Control(IOCTL_SIM_READ_LOG, &ulNext, sizeof(ulNext), buffer.data(),
                     static_cast<DWORD>(buffer.size()), &cbReturned)) {
            return false;
        }
        SIM_LOG_READ header;
        memcpy(&header, buffer.data(), SIM_LOG_READ_HEADER_SIZE);
        // The count comes from the reply, so it is checked against the bytes returned before any
        // entry is read; this also catches a reply shorter than the header.
        if (cbReturned < SIM_LOG_READ_HEADER_SIZE + header.ulCount * sizeof(SimLogEntry)) {
            m_dwLastError = ERROR_INVALID_DATA;
            return false;
        }
        const BYTE* pbEntries = buffer.data() + SIM_LOG_READ_HEADER_SIZE;
        for (ULONG i = 0; i < header.ulCount; ++i) {
            SimLogEntry entry;
            // Copied out because an entry's place in the byte buffer need not be aligned for its
            // type.
            memcpy(&entry, pbEntries + i * sizeof(SimLogEntry), sizeof(entry));
            pEntries->push_back(entry);
            ulNext = entry.ulSequence + 1;
        }
        // Entries logged while reading belong to the next read.
        if (header.ulCount < kLogChunkEntries || ulNext >= header.ulNextSequence) {
            return true;
        }
    }
}

bool CSimClient::ReadRequests(DWORD dwCode, std::vector<SimLogEntry>* pRequests, ULONG ulFirst) {
    // Collected apart from the result, so a read that fails midway leaves *pRequests empty, not
    // partly filled.
    std::vector<SimLogEntry> entries;
    pRequests->clear();
    if (!ReadLog(&entries, ulFirst)) {
        return false;
    }
    for (const SimLogEntry& entry : entries) {
        if (entry.ulKind == SIM_KIND_REQUEST && entry.ulCode == dwCode) {
            pRequests->push_back(entry);
        }
    }
    return true;
}

bool CSimClient::ClearLog() {
    return Control(IOCTL_SIM_CLEAR_LOG, nullptr, 0, nullptr, 0);
}

// Taken before an action and passed as ulFirst to ReadLog or ReadRequests, the number limits them
// to what is logged from then on.
bool CSimClient::NextSequence(ULONG* pulNext) {
    SIM_STATE state;
    if (!GetState(&state)) {
        return false;
    }
    *pulNext = state.ulNextSequence;
    return true;
}

EFFECT_SETTINGS CSimClient::DefaultRecord() {
    const EFFECT_SETTINGS settings = SIM_DEFAULT_SETTINGS;
    return settings;
}

void CSimClient::DefaultTrailer(BYTE (&abTrailer)[ENDPOINT_TRAILER_SIZE]) {
    // The default can initialize an array but not be assigned to one, hence the local and the
    // copy.
    const BYTE abDefault[ENDPOINT_TRAILER_SIZE] = SIM_DEFAULT_TRAILER;
    memcpy(abTrailer, abDefault, sizeof(abTrailer));
}

// The names are string literals, so callers free nothing, and an unknown value gives "?" rather
// than null.
const char* CSimClient::DeviceName(ULONG ulDevice) {
    switch (ulDevice) {
    case SIM_DEVICE_AUXCTL1:
        return "AUXCTL1";
    case SIM_DEVICE_AUXCTL2:
        return "AUXCTL2";
    case SIM_DEVICE_AUXCTL3:
        return "AUXCTL3";
    case SIM_DEVICE_AUXCTL4:
        return "AUXCTL4";
    case SIM_DEVICE_CONTROL_INTERFACE:
        return "control-interface";
    case SIM_DEVICE_PLATFORM_INTERFACE:
        return "platform-interface";
    default:
        return "?";
    }
}

const char* CSimClient::KindName(ULONG ulKind) {
    switch (ulKind) {
    case SIM_KIND_CREATE:
        return "create";
    case SIM_KIND_CLOSE:
        return "close";
    case SIM_KIND_REQUEST:
        return "request";
    default:
        return "?";
    }
}

// Names only the driver's own requests; the simulation's control codes come out as "unknown".
const char* CSimClient::RequestName(ULONG ulCode) {
    switch (ulCode) {
    case IOCTL_SET_EFFECT_SETTINGS:
        return "IOCTL_SET_EFFECT_SETTINGS";
    case IOCTL_GET_EFFECT_SETTINGS:
        return "IOCTL_GET_EFFECT_SETTINGS";
    case IOCTL_GET_PLATFORM_FLAGS:
        return "IOCTL_GET_PLATFORM_FLAGS";
    case IOCTL_GET_DRIVER_VERSION:
        return "IOCTL_GET_DRIVER_VERSION";
    case IOCTL_SET_ENDPOINT_SETTINGS:
        return "IOCTL_SET_ENDPOINT_SETTINGS";
    case IOCTL_GET_ENDPOINT_SETTINGS:
        return "IOCTL_GET_ENDPOINT_SETTINGS";
    default:
        return "unknown";
    }
}
