// The system calls behind the driver link. Production code calls the real
// functions through g_DriverOs; unit tests swap single entries to reach
// cases a real machine rarely shows (40 interface members, a failing heap,
// an interface vanishing between two SetupAPI calls).
#pragma once

#include <windows.h>
#include <setupapi.h>

struct DriverOs {
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::DeviceIoControl) DeviceIoControl;
    decltype(&::SetupDiGetClassDevsA) SetupDiGetClassDevsA;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailA) SetupDiGetDeviceInterfaceDetailA;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
    decltype(&::HeapAlloc) HeapAlloc;
    decltype(&::HeapFree) HeapFree;
};

// The real system calls.
extern const DriverOs kRealDriverOs;

extern DriverOs g_DriverOs;
