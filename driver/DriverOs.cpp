/*
 * Fills the call table by position, so its entries must keep the member order of DriverOs.
 */
#include "DriverOs.h"

const DriverOs kRealDriverOs = {
    ::CreateFileA,
    ::CloseHandle,
    ::DeviceIoControl,
    ::SetupDiGetClassDevsA,
    ::SetupDiEnumDeviceInterfaces,
    ::SetupDiGetDeviceInterfaceDetailA,
    ::SetupDiDestroyDeviceInfoList,
    ::HeapAlloc,
    ::HeapFree,
};

// A writable copy; kRealDriverOs stays intact to restore entries from.
DriverOs g_DriverOs = kRealDriverOs;
