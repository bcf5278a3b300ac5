// Tests against the driver stand-in running in the test prefix: each test
// starts from its defaults and leaves them behind.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>

#include <string.h>

#include <vector>

#include "SimClient.h"

// NTSTATUS values the tests inject or expect.
const LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001);
const LONG kStatusDeviceNotReady = static_cast<LONG>(0xC00000A3);
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const LONG kStatusDeviceBusy = static_cast<LONG>(0x80000011);
const LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
const LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
const LONG kStatusInvalidDeviceRequest = static_cast<LONG>(0xC0000010);
const LONG kStatusInvalidDeviceState = static_cast<LONG>(0xC0000184);

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Connect()) << "the stand-in does not answer (error " << m_sim.LastError()
                                     << "); the test environment installs it";
        ASSERT_TRUE(m_sim.Reset()) << m_sim.LastError();
    }

    void TearDown() override {
        if (m_sim.IsConnected()) {
            m_sim.Reset();
        }
    }

    // The log from the last Reset or ClearLog on.
    std::vector<SimLogEntry> Log() {
        std::vector<SimLogEntry> entries;
        EXPECT_TRUE(m_sim.ReadLog(&entries)) << m_sim.LastError();
        return entries;
    }

    std::vector<SimLogEntry> LogOf(ULONG ulKind) {
        std::vector<SimLogEntry> entries;
        for (const SimLogEntry& entry : Log()) {
            if (entry.ulKind == ulKind) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    // Creates and requests only: the close of a handle reaches the log a
    // moment after CloseHandle returns, so one from before may still come in.
    std::vector<SimLogEntry> OpensAndRequests() {
        std::vector<SimLogEntry> entries;
        for (const SimLogEntry& entry : Log()) {
            if (entry.ulKind != SIM_KIND_CLOSE) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    CSimClient m_sim;
};

// The first member of an interface class that opens, or INVALID_HANDLE_VALUE.
inline HANDLE OpenFirstMember(const GUID& guidClass, DWORD* pdwOpenError = nullptr) {
    HDEVINFO hSet =
        SetupDiGetClassDevsA(&guidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE hDevice = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; hDevice == INVALID_HANDLE_VALUE &&
                      SetupDiEnumDeviceInterfaces(hSet, nullptr, &guidClass, i, &data);
         ++i) {
        BYTE abDetail[512] = {};
        auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(abDetail);
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(hSet, &data, pDetail, sizeof(abDetail), nullptr,
                                             nullptr)) {
            hDevice =
                CreateFileA(pDetail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (hDevice == INVALID_HANDLE_VALUE && pdwOpenError != nullptr) {
                *pdwOpenError = GetLastError();
            }
        }
    }
    SetupDiDestroyDeviceInfoList(hSet);
    return hDevice;
}

// How many members of the class SetupAPI lists as present.
inline DWORD CountMembers(const GUID& guidClass) {
    HDEVINFO hSet =
        SetupDiGetClassDevsA(&guidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE) {
        return 0;
    }
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    DWORD dwCount = 0;
    while (SetupDiEnumDeviceInterfaces(hSet, nullptr, &guidClass, dwCount, &data)) {
        ++dwCount;
    }
    SetupDiDestroyDeviceInfoList(hSet);
    return dwCount;
}

inline bool SameBytes(const void* pA, const void* pB, size_t cb) {
    return cb == 0 || memcmp(pA, pB, cb) == 0; // memcmp takes no null pointer, even for 0 bytes
}
