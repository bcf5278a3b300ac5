/*
 * Finds the control device, holds its one handle and sends requests through it. Open tries the
 * fixed paths, then passes a SetupAPI device list to OpenDeviceInterface, which walks the class
 * while OpenMember turns each entry into a handle. INVALID_HANDLE_VALUE stands for "not open"
 * throughout, which lets Request refuse before any system call.
 */
#include "AudioDriverLink.h"

#include "DriverOs.h"

namespace {

const char* const kControlPaths[VIRELO_CONTROL_PATH_COUNT] = {
    VIRELO_CONTROL_PATH_1,
    VIRELO_CONTROL_PATH_2,
    VIRELO_CONTROL_PATH_3,
    VIRELO_CONTROL_PATH_4,
};

// Bounds the walk even if the enumeration never reports its end: with 40 members, indices 32 to 39
// are not tried.
const DWORD kMaxInterfaceMembers = 32;

// cbSize of the detail is the size of its fixed part, not of the buffer.
const DWORD kDetailFixedSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
// A DWORD and one char, padded to 8; a 32-bit build packs them to 5 and stops here.
static_assert(kDetailFixedSize == 8, "fixed part of the detail in a 64-bit process");

HANDLE OpenMember(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData) {
    DWORD cbRequired = 0;
    // With no buffer this call is expected to fail and only yields the size, so its result is not
    // checked.
    g_DriverOs.SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, nullptr, 0, &cbRequired,
                                                nullptr);
    // An interface that vanished after its enumeration reports no size.
    if (cbRequired < kDetailFixedSize) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE hHeap = GetProcessHeap();
    auto* pDetail =
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(g_DriverOs.HeapAlloc(hHeap, 0, cbRequired));
    if (pDetail == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    pDetail->cbSize = kDetailFixedSize;
    HANDLE hDevice = INVALID_HANDLE_VALUE;
    if (g_DriverOs.SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, pDetail, cbRequired,
                                                    nullptr, nullptr)) {
        // Shared for reading and writing, unlike the fixed paths in Open, which are opened with
        // share mode 0.
        hDevice = g_DriverOs.CreateFileA(pDetail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr);
    }
    // DevicePath lies inside this buffer, so it is freed only after the open.
    g_DriverOs.HeapFree(hHeap, 0, pDetail);
    return hDevice;
}

} // namespace

HANDLE OpenDeviceInterface(HDEVINFO hDevInfo, const GUID& guidClass) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);

    HANDLE hDevice = INVALID_HANDLE_VALUE;
    for (DWORD dwIndex = 0; dwIndex < kMaxInterfaceMembers; ++dwIndex) {
        if (g_DriverOs.SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &guidClass, dwIndex,
                                                   &interfaceData)) {
            hDevice = OpenMember(hDevInfo, &interfaceData);
            if (hDevice != INVALID_HANDLE_VALUE) {
                break;
            }
        }
        // A member that failed for another reason is skipped; only the end of
        // the class stops the walk.
        if (GetLastError() == ERROR_NO_MORE_ITEMS) {
            break;
        }
    }
    // OpenMember needs the list, so it goes only after the walk; an opened handle does not depend
    // on it.
    g_DriverOs.SetupDiDestroyDeviceInfoList(hDevInfo);
    return hDevice;
}

CAudioDriverLink::CAudioDriverLink()
    : m_bError(FALSE), m_hDevice(INVALID_HANDLE_VALUE), m_Settings(), m_EndpointSettings(),
      m_ulDriverVersion(0), m_dwLastError(0) {}

CAudioDriverLink::~CAudioDriverLink() {
    if (m_hDevice != INVALID_HANDLE_VALUE) {
        g_DriverOs.CloseHandle(m_hDevice);
    }
}

BOOL CAudioDriverLink::Open() {
    // The old handle must go first: the fixed paths are opened without sharing, so a handle still
    // held here would block its own reopening. The records, the version and the error fields keep
    // their values.
    if (m_hDevice != INVALID_HANDLE_VALUE) {
        g_DriverOs.CloseHandle(m_hDevice);
        m_hDevice = INVALID_HANDLE_VALUE;
    }

    for (const char* pszPath : kControlPaths) {
        HANDLE hDevice = g_DriverOs.CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr);
        if (hDevice != INVALID_HANDLE_VALUE) {
            m_hDevice = hDevice;
            return TRUE;
        }
    }

    HDEVINFO hDevInfo = g_DriverOs.SetupDiGetClassDevsA(&GUID_CONTROL_INTERFACE, nullptr, nullptr,
                                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo != INVALID_HANDLE_VALUE) {
        m_hDevice = OpenDeviceInterface(hDevInfo, GUID_CONTROL_INTERFACE);
    }
    return m_hDevice != INVALID_HANDLE_VALUE;
}

// The count is zeroed before anything else, so a refused request reports 0 bytes. A later success
// does not clear m_bError here.
BOOL CAudioDriverLink::Request(DWORD dwIoControlCode, LPVOID pInput, DWORD cbInput, LPVOID pOutput,
                               DWORD cbOutput, DWORD* pcbReturned) {
    *pcbReturned = 0;
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    if (!g_DriverOs.DeviceIoControl(m_hDevice, dwIoControlCode, pInput, cbInput, pOutput, cbOutput,
                                    pcbReturned, nullptr)) {
        m_bError = TRUE;
        // Read straight after the failed call, before another system call can replace it.
        m_dwLastError = GetLastError();
        return FALSE;
    }
    return TRUE;
}
