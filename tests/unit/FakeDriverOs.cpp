/*
 * Answers the device set-up, file, control and heap calls of g_DriverOs from what a test has
 * scripted, and logs them. The set from SetupDiGetClassDevsA selects a member list, the
 * enumeration leaves the index in the interface data, and the detail call turns both into a path
 * that CreateFileA recognises again through MemberPath. Control requests are kept in ioctls rather
 * than in the text log, and are answered by onIoctl or by the fixed result. The static functions
 * find their state through s_pCurrent, so a fake must exist for as long as its table is installed.
 */
#include "FakeDriverOs.h"

#include <winioctl.h>
#include "DriverInterface.h"

#include <stdio.h>
#include <string.h>

FakeDriverOs* FakeDriverOs::s_pCurrent = nullptr;

namespace {
// One fake set per class; the set tells the class apart.
HDEVINFO const kControlDevInfo = reinterpret_cast<HDEVINFO>(0x5E7);
HDEVINFO const kPlatformDevInfo = reinterpret_cast<HDEVINFO>(0x5E8);
} // namespace

std::string FakeDriverOs::MemberPath(bool bPlatform, DWORD dwIndex) {
    return std::string(bPlatform ? "\\\\?\\root#platform#" : "\\\\?\\root#control#") +
           std::to_string(dwIndex);
}

FakeDriverOs::FakeDriverOs() {
    s_pCurrent = this;
    // The order must be that of the table's fields. Inside the class these names mean the static
    // members below, not the Win32 functions.
    g_DriverOs = {CreateFileA,
                  CloseHandle,
                  DeviceIoControl,
                  SetupDiGetClassDevsA,
                  SetupDiEnumDeviceInterfaces,
                  SetupDiGetDeviceInterfaceDetailA,
                  SetupDiDestroyDeviceInfoList,
                  HeapAlloc,
                  HeapFree};
}

FakeDriverOs::~FakeDriverOs() {
    g_DriverOs = kRealDriverOs;
    s_pCurrent = nullptr;
}

// Distinct, recognisable fake handles: one per path.
HANDLE FakeDriverOs::HandleForPath(const std::string& path) {
    // The remainder is taken before the multiplication, so handles are multiples of 4 from 0x1000
    // to 0x40FFC; a remainder of 3 gives 0x100C. The same path gives the same handle each time,
    // which lets a test work out the handle it expects.
    return reinterpret_cast<HANDLE>(0x1000 + std::hash<std::string>()(path) % 0x10000 * 4);
}

HANDLE WINAPI FakeDriverOs::CreateFileA(LPCSTR pszPath, DWORD, DWORD dwShare, LPSECURITY_ATTRIBUTES,
                                        DWORD, DWORD, HANDLE) {
    FakeDriverOs& self = *s_pCurrent;
    const std::string path = pszPath;
    self.calls.push_back("open " + path + " share " + std::to_string(dwShare));
    // An unknown path is not found, an entry in pathErrors replaces that, and a scripted member
    // with this path overrides both. What is left as 0 opens.
    DWORD dwError = ERROR_FILE_NOT_FOUND;
    auto it = self.pathErrors.find(path);
    if (it != self.pathErrors.end()) {
        dwError = it->second;
    }
    for (bool bPlatform : {false, true}) {
        const auto& members = bPlatform ? self.platformMembers : self.members;
        for (size_t i = 0; i < members.size(); ++i) {
            if (path == MemberPath(bPlatform, static_cast<DWORD>(i))) {
                dwError = members[i].bOpens ? 0 : ERROR_ACCESS_DENIED;
            }
        }
    }
    if (dwError != 0) {
        SetLastError(dwError);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = HandleForPath(path);
    self.openHandles.push_back(h);
    return h;
}

BOOL WINAPI FakeDriverOs::CloseHandle(HANDLE h) {
    FakeDriverOs& self = *s_pCurrent;
    char text[32];
    snprintf(text, sizeof(text), "close %p", h);
    self.calls.push_back(text);
    for (auto it = self.openHandles.begin(); it != self.openHandles.end(); ++it) {
        // One entry goes per close: a path opened twice is listed twice under the same handle and
        // needs two closes.
        if (*it == h) {
            self.openHandles.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL WINAPI FakeDriverOs::DeviceIoControl(HANDLE hDevice, DWORD dwCode, LPVOID pInput,
                                          DWORD cbInput, LPVOID pOutput, DWORD cbOutput,
                                          LPDWORD pcbReturned, LPOVERLAPPED) {
    FakeDriverOs& self = *s_pCurrent;
    ++self.cIoctls;
    const BYTE* pbInput = static_cast<const BYTE*>(pInput);
    // The input is copied, so a test can read it after the caller's buffer is gone. A null input
    // is stored as empty, whatever length came with it.
    self.ioctls.push_back(
        {hDevice, dwCode, std::vector<BYTE>(pbInput, pbInput + (pInput ? cbInput : 0)), cbOutput});
    if (self.onIoctl) {
        return self.onIoctl(self.ioctls.back(), pOutput, pcbReturned);
    }
    *pcbReturned = self.cbIoctlReturned;
    if (!self.bIoctlResult) {
        SetLastError(self.dwIoctlError);
    }
    return self.bIoctlResult;
}

HDEVINFO WINAPI FakeDriverOs::SetupDiGetClassDevsA(const GUID* pGuid, PCSTR, HWND, DWORD dwFlags) {
    FakeDriverOs& self = *s_pCurrent;
    self.calls.push_back("classdevs " + std::to_string(dwFlags));
    // Counted before the scripted failure, so a failed look-up counts as well; the polling tests
    // count refreshes this way.
    ++self.cClassDevs;
    if (self.bClassDevsFails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return *pGuid == GUID_PLATFORM_INTERFACE ? kPlatformDevInfo : kControlDevInfo;
}

BOOL WINAPI FakeDriverOs::SetupDiEnumDeviceInterfaces(HDEVINFO hDevInfo, PSP_DEVINFO_DATA,
                                                      const GUID*, DWORD dwIndex,
                                                      PSP_DEVICE_INTERFACE_DATA pData) {
    FakeDriverOs& self = *s_pCurrent;
    const auto& members = hDevInfo == kPlatformDevInfo ? self.platformMembers : self.members;
    self.calls.push_back("enum " + std::to_string(dwIndex));
    if (pData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (dwIndex >= members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // A faulty member does not end the list: with an error at index 0, index 1 still answers as
    // scripted.
    if (members[dwIndex].dwEnumError != 0) {
        SetLastError(members[dwIndex].dwEnumError);
        return FALSE;
    }
    // Carries the index to the detail call, which has no index argument of its own. Data that did
    // not come from a successful enumeration may make at() throw there.
    pData->Reserved = dwIndex;
    return TRUE;
}

BOOL WINAPI FakeDriverOs::SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO hDevInfo, PSP_DEVICE_INTERFACE_DATA pData, PSP_DEVICE_INTERFACE_DETAIL_DATA_A pDetail,
    DWORD cbDetail, PDWORD pcbRequired, PSP_DEVINFO_DATA) {
    FakeDriverOs& self = *s_pCurrent;
    const bool bPlatform = hDevInfo == kPlatformDevInfo;
    const Member& member = (bPlatform ? self.platformMembers : self.members).at(pData->Reserved);
    const std::string path = MemberPath(bPlatform, static_cast<DWORD>(pData->Reserved));
    if (pDetail == nullptr) {
        self.calls.push_back("size " + std::to_string(pData->Reserved));
        if (pcbRequired != nullptr) {
            *pcbRequired = member.cbReportedSize;
        }
        // The size query fails by design, as the real call does, and reports the member's scripted
        // size, which need not fit the path.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    self.calls.push_back("detail " + std::to_string(pData->Reserved) + " cbSize " +
                         std::to_string(pDetail->cbSize));
    // The 4 bytes are the cbSize field in front of the path. Control member 0 has an 18-character
    // path and needs 4 + 18 + 1 = 23 bytes, so the default reported size of 64 is enough.
    if (member.bDetailFails || cbDetail < 4 + path.size() + 1 ||
        pDetail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    memcpy(pDetail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI FakeDriverOs::SetupDiDestroyDeviceInfoList(HDEVINFO h) {
    FakeDriverOs& self = *s_pCurrent;
    self.calls.push_back("destroy");
    ++self.cDestroyed;
    return h == kControlDevInfo || h == kPlatformDevInfo;
}

LPVOID WINAPI FakeDriverOs::HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb) {
    FakeDriverOs& self = *s_pCurrent;
    self.calls.push_back("alloc " + std::to_string(cb));
    if (self.bHeapFails) {
        return nullptr;
    }
    // Refused allocations are logged but not counted, so cAllocs can be compared with cFrees.
    ++self.cAllocs;
    return ::HeapAlloc(hHeap, dwFlags, cb);
}

BOOL WINAPI FakeDriverOs::HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID p) {
    FakeDriverOs& self = *s_pCurrent;
    self.calls.push_back("free");
    ++self.cFrees;
    return ::HeapFree(hHeap, dwFlags, p);
}
