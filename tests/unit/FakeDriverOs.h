// A scripted stand-in for the system calls behind the driver link: device
// paths that open or not, interface members with their own faults, and a
// record of every call in order.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "DriverOs.h"

class FakeDriverOs {
public:
    struct Member {
        DWORD dwEnumError = 0;     // non-zero: the enumeration of this index fails so
        DWORD cbReportedSize = 64; // what the size query reports
        bool bDetailFails = false; // the second detail call fails
        bool bOpens = false;       // CreateFileA on its path succeeds
    };

    FakeDriverOs();
    ~FakeDriverOs();

    struct IoRequest {
        HANDLE hDevice;
        DWORD dwCode;
        std::vector<BYTE> input;
        DWORD cbOutput;
    };
    // Answers a request; by default the fixed result below.
    using IoctlHandler = std::function<BOOL(const IoRequest&, LPVOID pOutput, DWORD* pcbReturned)>;

    // Inputs
    IoctlHandler onIoctl;
    std::map<std::string, DWORD> pathErrors; // path -> error of CreateFileA (0: opens)
    std::vector<Member> members;             // the control interface's members
    std::vector<Member> platformMembers;     // the capability interface's members
    bool bClassDevsFails = false;
    bool bHeapFails = false;
    BOOL bIoctlResult = TRUE;
    DWORD dwIoctlError = 0;
    DWORD cbIoctlReturned = 0;

    // What happened
    std::vector<std::string> calls; // "open <path>", "close <handle>", "enum <i>", ...
    int cAllocs = 0;
    int cFrees = 0;
    int cDestroyed = 0;
    // Safe to read while another thread works through the fake.
    std::atomic<int> cClassDevs{0};
    int cIoctls = 0;
    std::vector<IoRequest> ioctls;
    std::vector<HANDLE> openHandles;

    static HANDLE HandleForPath(const std::string& path);
    static std::string MemberPath(bool bPlatform, DWORD dwIndex);

private:
    static FakeDriverOs* s_pCurrent;
    static HANDLE WINAPI CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                     HANDLE);
    static BOOL WINAPI CloseHandle(HANDLE);
    static BOOL WINAPI DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                       LPOVERLAPPED);
    static HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID*, PCSTR, HWND, DWORD);
    static BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                                   PSP_DEVICE_INTERFACE_DATA);
    static BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                                        PDWORD, PSP_DEVINFO_DATA);
    static BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO);
    static LPVOID WINAPI HeapAlloc(HANDLE, DWORD, SIZE_T);
    static BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID);
};

// The endpoint ID a 150-byte get input carries, up to its NUL.
inline std::wstring EndpointIdOfInput(const std::vector<BYTE>& input) {
    std::wstring id;
    for (size_t i = 0; i + 1 < input.size(); i += 2) {
        const wchar_t wc = static_cast<wchar_t>(input[i] | (input[i + 1] << 8));
        if (wc == L'\0') {
            break;
        }
        id += wc;
    }
    return id;
}
