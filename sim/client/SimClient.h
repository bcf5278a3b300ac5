// Client of the stand-in driver's control device, for tests and tools.
//
// The stand-in (sim/driver) answers the program's six requests on
// "\\.\AUXCTL1".."\\.\AUXCTL4" and on the members of GUID_CONTROL_INTERFACE
// and GUID_PLATFORM_INTERFACE. CSimClient puts it into a state through its
// own device, "\\.\VireloSimCtl", and reads back what the program sent:
//
//     CSimClient sim;
//     ASSERT_TRUE(sim.Connect());
//     ASSERT_TRUE(sim.Reset());            // defaults, empty log
//     sim.SetPathsOpen(1u << 2);           // only AUXCTL3 opens
//     sim.SetVersion(DRIVER_VERSION_2);
//     ... run the code under test ...
//     std::vector<SimLogEntry> log;
//     sim.ReadLog(&log);
//
// The stand-in's state is global to the prefix: tests that use it must not
// run at the same time (virelo_add_gtest(... STAND_IN)), and each test starts
// with Reset().
//
// Defaults after Reset(): version 1, platform flags 4 (home-theater tier),
// all four paths open, both interface members present and opening, every
// request answered normally with its full size, the plain record, the
// template and its trailer as DefaultRecord()/DefaultTrailer() give them, no
// endpoint seen yet, an empty log.
//
// Endpoint-scoped (version 2) records: a get request names its endpoint by
// the 150-byte ID input; an endpoint not seen yet starts as a copy of the
// template. A set request applies to the endpoint of the last get on the
// same handle (the address in the block is the caller's memory and cannot
// be read), else to that of the last get on any handle; with no get at all
// it fails with STATUS_INVALID_DEVICE_STATE. Bytes 0 to 7 of every get
// output are SIM_GET_ADDRESS_FILL.
//
// Opens that the stand-in refuses fail with ERROR_FILE_NOT_FOUND (2): a
// refused path loses its \DosDevices link, a present member that does not
// open loses its interface link. Refused opens never reach the driver, so
// they are not in the log. Close entries reach the log shortly after
// CloseHandle returns, not necessarily before.
//
// Every method returns true on success; on failure LastError() holds the
// Win32 error of the failed call.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "DriverInterface.h"
#include "SimControl.h"

using SimLogEntry = SIM_LOG_ENTRY;

// A stored record as the stand-in holds it.
struct SimRecord {
    EFFECT_SETTINGS Settings;
    BYTE abTrailer[ENDPOINT_TRAILER_SIZE]; // endpoints and the template only
    ULONG64 ullLastSetAddress;             // bytes 0 to 7 of the last set that stored it
    std::wstring endpointId;               // SIM_TARGET_LAST_GET: which endpoint that was
};

class CSimClient {
public:
    CSimClient();
    ~CSimClient();
    CSimClient(const CSimClient&) = delete;
    CSimClient& operator=(const CSimClient&) = delete;

    // Opens the control device; false when the stand-in is not running.
    bool Connect();
    bool IsConnected() const { return m_hControl != INVALID_HANDLE_VALUE; }
    void Disconnect();
    DWORD LastError() const { return m_dwLastError; }

    // Everything back to the defaults above, the log emptied.
    bool Reset();
    bool GetState(SIM_STATE* pState);

    // The version word; clears a failing version query.
    bool SetVersion(ULONG ulVersion);
    // The version query fails with this NTSTATUS.
    bool FailVersion(LONG lStatus);
    // The platform flags word; clears a failing flags query.
    bool SetPlatformFlags(ULONG ulFlags);
    bool FailPlatformFlags(LONG lStatus);

    // Bit n-1 set: "\\.\AUXCTLn" opens. SIM_PATHS_ALL opens all four.
    bool SetPathsOpen(ULONG ulMask);
    // SIM_INTERFACE_* bits: the member is listed by SetupAPI (DIGCF_PRESENT).
    bool SetInterfacesPresent(ULONG ulMask);
    // SIM_INTERFACE_* bits: a present member opens.
    bool SetInterfacesOpen(ULONG ulMask);
    // No path opens and no member is present / everything as after Reset().
    bool Vanish();
    bool Appear();

    // Records. ulTarget is a SIM_TARGET_*; pwszEndpointId names the endpoint
    // for SIM_TARGET_ENDPOINT and is ignored otherwise.
    bool SetRecord(const EFFECT_SETTINGS& settings, ULONG ulTarget = SIM_TARGET_ALL,
                   LPCWSTR pwszEndpointId = nullptr);
    bool SetTrailer(const BYTE (&abTrailer)[ENDPOINT_TRAILER_SIZE],
                    ULONG ulTarget = SIM_TARGET_EVERY_ENDPOINT, LPCWSTR pwszEndpointId = nullptr);
    // False with ERROR_NOT_FOUND when that endpoint has no record.
    bool GetRecord(SimRecord* pRecord, ULONG ulTarget = SIM_TARGET_PLAIN,
                   LPCWSTR pwszEndpointId = nullptr);
    // One word at a byte offset, in every record and the template.
    bool SetWord(ULONG ulOffset, ULONG ulValue);
    bool SetJack(ULONG ulJack);
    bool SetLevel(LONG lLevel);

    // How one of the six requests answers: lStatus 0 normally, else that
    // NTSTATUS; ulByteCount caps the bytes returned (SIM_BYTE_COUNT_FULL).
    bool SetReply(DWORD dwCode, LONG lStatus, ULONG ulByteCount);
    // Both settings gets return this many bytes (0, 40, SIM_BYTE_COUNT_FULL).
    bool SetGetByteCount(ULONG ulByteCount);
    // Both settings gets / both sets fail with lStatus (0: answer normally).
    bool FailGets(LONG lStatus);
    bool FailSets(LONG lStatus);

    // The log entries from sequence ulFirst on (all held entries for 0).
    bool ReadLog(std::vector<SimLogEntry>* pEntries, ULONG ulFirst = 0);
    // Only the requests with this code, from sequence ulFirst on.
    bool ReadRequests(DWORD dwCode, std::vector<SimLogEntry>* pRequests, ULONG ulFirst = 0);
    bool ClearLog();
    // The sequence the next log entry will get: a mark for ReadLog.
    bool NextSequence(ULONG* pulNext);

    // The defaults a reset stores (plain record, template, template trailer).
    static EFFECT_SETTINGS DefaultRecord();
    static void DefaultTrailer(BYTE (&abTrailer)[ENDPOINT_TRAILER_SIZE]);

    // Readable names, for messages and the log printout.
    static const char* DeviceName(ULONG ulDevice);
    static const char* KindName(ULONG ulKind);
    static const char* RequestName(ULONG ulCode);

private:
    bool Control(DWORD dwCode, const void* pInput, DWORD cbInput, void* pOutput, DWORD cbOutput,
                 DWORD* pcbReturned = nullptr);
    bool SetValue(ULONG ulWhat, ULONG ulValue);
    bool SetStatus(DWORD dwCode, LONG lStatus);

    HANDLE m_hControl;
    DWORD m_dwLastError;
};
