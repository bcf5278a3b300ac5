// The driver stand-in's own contract, as the other tests rely on it: lengths
// checked, requests kept to their devices, opens refused the way a missing
// device refuses them, records kept per endpoint, and the log.
#include "StandInFixture.h"

#include "DriverProtocol.h"

namespace {

// Two endpoint IDs of the same form that differ only in their second GUID, so that a record filed
// under the wrong one shows up as a mix-up of A and B.
const wchar_t kEndpointA[] = L"{0.0.0.00000000}.{aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa}";
const wchar_t kEndpointB[] = L"{0.0.0.00000000}.{bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb}";

// The order matters: the entry at index i is the path that bit i of the SetPathsOpen mask governs,
// which RefusedPathFailsAsAMissingDevice relies on.
const char* const kPaths[VIRELO_CONTROL_PATH_COUNT] = {
    VIRELO_CONTROL_PATH_1,
    VIRELO_CONTROL_PATH_2,
    VIRELO_CONTROL_PATH_3,
    VIRELO_CONTROL_PATH_4,
};

// Owns one device handle and closes it at the end of its scope. INVALID_HANDLE_VALUE, which
// CreateFile returns on failure, stands for holding nothing. Copying is ruled out because two
// owners would close the same handle twice.
class CHandle {
public:
    explicit CHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }
    // Closes what is held before taking over h, so h must be a handle not already held here.
    // Called without an argument, it just closes and leaves the object empty, and a second such
    // call does nothing.
    void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
        m_h = h;
    }

private:
    HANDLE m_h;
};

// Opens with share mode 0. A caller that passes pdwError gets 0 for an open that succeeded, so one
// variable can be compared in both outcomes.
HANDLE OpenPath(const char* pszPath, DWORD* pdwError = nullptr) {
    // A marker no test expects: if the open failed without setting an error, a code left by an
    // earlier call could otherwise pass for its own.
    SetLastError(0xdeadbeef);
    HANDLE h =
        CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pdwError != nullptr) {
        *pdwError = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    return h;
}

// The outcome of one request, taken down at once because later calls, those inside the assertions
// included, may change the thread's last error. dwError is 0 whenever bResult is true.
struct Call {
    BOOL bResult;
    DWORD dwError;
    DWORD cbReturned;
};

// Sends one synchronous request. The lengths are passed on exactly as given and need not match the
// buffers, which is what lets the length test announce wrong ones.
Call Send(HANDLE h, DWORD dwCode, const void* pInput, DWORD cbInput, void* pOutput,
          DWORD cbOutput) {
    Call call = {FALSE, 0, 0xdeadbeef};
    SetLastError(0xdeadbeef);
    // DeviceIoControl takes its input through a non-const pointer, hence the cast. With no
    // OVERLAPPED it also needs a place for the returned byte count.
    call.bResult = DeviceIoControl(h, dwCode, const_cast<void*>(pInput), cbInput, pOutput, cbOutput,
                                   &call.cbReturned, nullptr);
    call.dwError = call.bResult ? 0 : GetLastError();
    return call;
}

// Besides reading the record, a successful get ties the handle to this endpoint: a later set on
// the same handle goes there. The input has the same fixed length however short the ID is.
Call GetEndpoint(HANDLE h, const wchar_t* pwszId, ENDPOINT_EFFECT_SETTINGS* pBlock) {
    BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(pwszId, abInput);
    return Send(h, IOCTL_GET_ENDPOINT_SETTINGS, abInput, sizeof(abInput), pBlock,
                ENDPOINT_EFFECT_SETTINGS_SIZE);
}

Call SetEndpoint(HANDLE h, const ENDPOINT_EFFECT_SETTINGS& block) {
    return Send(h, IOCTL_SET_ENDPOINT_SETTINGS, &block, ENDPOINT_EFFECT_SETTINGS_SIZE, nullptr, 0);
}

} // namespace

// Each refusal is looked at from three sides: the Win32 error the caller sees, the NTSTATUS in the
// log, and the buffers and records, which must stay as they were.
TEST_F(StandInTest, WrongLengthsAreRefusedBeforeAnyBufferIsTouched) {
    CHandle device(OpenPath(VIRELO_CONTROL_PATH_1));
    ASSERT_TRUE(device.Valid());
    struct Case {
        DWORD dwCode;
        DWORD cbInput;
        DWORD cbOutput;
        LONG lStatus;
        DWORD dwError;
    };
    // An output buffer that is too short gives "buffer too small"; every other wrong length gives
    // "invalid parameter". For the 92-byte record, a get with 91 bytes of output is too small,
    // while 93 bytes, or 4 bytes of unwanted input, is invalid.
    const Case kCases[] = {
        {IOCTL_GET_EFFECT_SETTINGS, 0, 91, kStatusBufferTooSmall, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_GET_EFFECT_SETTINGS, 0, 93, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_GET_EFFECT_SETTINGS, 4, 92, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_SET_EFFECT_SETTINGS, 91, 0, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_SET_EFFECT_SETTINGS, 93, 0, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_SET_EFFECT_SETTINGS, 92, 4, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_GET_DRIVER_VERSION, 0, 3, kStatusBufferTooSmall, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_GET_DRIVER_VERSION, 0, 8, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_GET_ENDPOINT_SETTINGS, 149, 120, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_GET_ENDPOINT_SETTINGS, 151, 120, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_GET_ENDPOINT_SETTINGS, 150, 119, kStatusBufferTooSmall, ERROR_INSUFFICIENT_BUFFER},
        {IOCTL_SET_ENDPOINT_SETTINGS, 119, 0, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {IOCTL_SET_ENDPOINT_SETTINGS, 121, 0, kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << CSimClient::RequestName(c.dwCode) << " in " << c.cbInput
                                        << " out " << c.cbOutput);
        // Emptied for each case, so that exactly one request is found below and it is this one.
        ASSERT_TRUE(m_sim.ClearLog());
        // Both buffers are larger than the longest length in the table, 151, so even an overlong
        // request names memory that exists. The two fills differ, so input copied to the output
        // would show.
        BYTE abInput[200], abOutput[200];
        memset(abInput, 0x11, sizeof(abInput));
        memset(abOutput, 0xCD, sizeof(abOutput));

        Call call = Send(device.Get(), c.dwCode, abInput, c.cbInput, abOutput, c.cbOutput);

        EXPECT_FALSE(call.bResult);
        EXPECT_EQ(call.dwError, c.dwError);
        // All 200 bytes are compared, not just the announced cbOutput, so a write past the
        // announced end is caught too.
        const std::vector<BYTE> untouched(sizeof(abOutput), 0xCD);
        EXPECT_TRUE(SameBytes(abOutput, untouched.data(), untouched.size()));
        std::vector<SimLogEntry> requests = LogOf(SIM_KIND_REQUEST);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].lStatus, c.lStatus);
        EXPECT_EQ(requests[0].ulBytesReturned, 0u);
    }
    // Nothing was stored by any of them.
    SimRecord record;
    ASSERT_TRUE(m_sim.GetRecord(&record, SIM_TARGET_PLAIN));
    const EFFECT_SETTINGS kDefault = CSimClient::DefaultRecord();
    EXPECT_TRUE(SameBytes(&record.Settings, &kDefault, sizeof(kDefault)));
    // The endpoint requests must not have created a record either: the count is still 0, as after
    // the reset in SetUp.
    SIM_STATE state;
    ASSERT_TRUE(m_sim.GetState(&state));
    EXPECT_EQ(state.ulEndpointCount, 0u);
}

TEST_F(StandInTest, RequestsAreAnsweredOnlyByTheirDevice) {
    CHandle control(OpenPath(VIRELO_CONTROL_PATH_1));
    CHandle platform(OpenFirstMember(GUID_PLATFORM_INTERFACE));
    ASSERT_TRUE(control.Valid());
    ASSERT_TRUE(platform.Valid());
    ULONG ulWord = 0;
    BYTE abRecord[EFFECT_SETTINGS_SIZE];
    struct Case {
        const char* pszName;
        HANDLE hDevice;
        DWORD dwCode;
        void* pOutput;
        DWORD cbOutput;
    };
    // The output lengths of the known driver codes are the right ones for those codes, so these
    // refusals come from the device asked and not from a length.
    const Case kCases[] = {
        {"flags on a path", control.Get(), IOCTL_GET_PLATFORM_FLAGS, &ulWord, sizeof(ulWord)},
        {"version on the platform", platform.Get(), IOCTL_GET_DRIVER_VERSION, &ulWord,
         sizeof(ulWord)},
        {"record on the platform", platform.Get(), IOCTL_GET_EFFECT_SETTINGS, abRecord,
         sizeof(abRecord)},
        {"unknown code", control.Get(), CTL_CODE(FILE_DEVICE_UNKNOWN, 0x170, METHOD_BUFFERED, 0),
         &ulWord, sizeof(ulWord)},
        {"sim code on a path", control.Get(), IOCTL_SIM_GET_STATE, &ulWord, sizeof(ulWord)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Call call = Send(c.hDevice, c.dwCode, nullptr, 0, c.pOutput, c.cbOutput);
        EXPECT_FALSE(call.bResult);
        // ERROR_INVALID_FUNCTION is how Win32 reports STATUS_INVALID_DEVICE_REQUEST.
        EXPECT_EQ(call.dwError, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    }
}

TEST_F(StandInTest, RefusedPathFailsAsAMissingDevice) {
    for (ULONG ulPath = 0; ulPath < VIRELO_CONTROL_PATH_COUNT; ++ulPath) {
        SCOPED_TRACE(kPaths[ulPath]);
        // Closes one path and leaves the others open: for ulPath 2 the mask clears bit 2, so paths
        // 0, 1 and 3 must still open.
        ASSERT_TRUE(m_sim.SetPathsOpen(SIM_PATHS_ALL & ~(1u << ulPath)));
        for (ULONG ulOther = 0; ulOther < VIRELO_CONTROL_PATH_COUNT; ++ulOther) {
            DWORD dwError = 0;
            // The handle is closed at the end of each round, so no open here meets one left from
            // the round before.
            CHandle device(OpenPath(kPaths[ulOther], &dwError));
            EXPECT_EQ(device.Valid(), ulOther != ulPath) << kPaths[ulOther];
            EXPECT_EQ(dwError, ulOther == ulPath ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : 0u);
        }
    }
    ASSERT_TRUE(m_sim.SetPathsOpen(SIM_PATHS_ALL));
    for (const char* pszPath : kPaths) {
        CHandle device(OpenPath(pszPath));
        EXPECT_TRUE(device.Valid()) << pszPath;
    }
}

// Being listed and being openable are set separately: a member may be listed and still refuse to
// open, but one that is not listed cannot be reached whatever its open bit says.
TEST_F(StandInTest, InterfaceMembersFollowTheirState) {
    struct Case {
        ULONG ulPresent;
        ULONG ulOpens;
    };
    // The last case repeats the first, to show that everything comes back after the restricted
    // states.
    const Case kCases[] = {
        {SIM_INTERFACES_ALL, SIM_INTERFACES_ALL},     {0, SIM_INTERFACES_ALL},
        {SIM_INTERFACE_CONTROL, SIM_INTERFACES_ALL},  {SIM_INTERFACE_PLATFORM, SIM_INTERFACES_ALL},
        {SIM_INTERFACES_ALL, SIM_INTERFACE_PLATFORM}, {SIM_INTERFACES_ALL, 0},
        {SIM_INTERFACES_ALL, SIM_INTERFACES_ALL},
    };
    const GUID* const kClasses[] = {&GUID_CONTROL_INTERFACE, &GUID_PLATFORM_INTERFACE};
    // Runs parallel to kClasses: the same index must mean the same interface in both.
    const ULONG kBits[] = {SIM_INTERFACE_CONTROL, SIM_INTERFACE_PLATFORM};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "present " << c.ulPresent << " opens " << c.ulOpens);
        ASSERT_TRUE(m_sim.SetInterfacesOpen(c.ulOpens));
        ASSERT_TRUE(m_sim.SetInterfacesPresent(c.ulPresent));
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "control" : "platform");
            const bool bPresent = (c.ulPresent & kBits[i]) != 0;
            // Both bits are needed. With everything present but only the platform open, the
            // control member is counted once and yet fails to open.
            const bool bOpens = bPresent && (c.ulOpens & kBits[i]) != 0;
            EXPECT_EQ(CountMembers(*kClasses[i]), bPresent ? 1u : 0u);
            DWORD dwError = 0;
            CHandle member(OpenFirstMember(*kClasses[i], &dwError));
            EXPECT_EQ(member.Valid(), bOpens);
            if (bPresent && !bOpens) {
                // OpenFirstMember fills in the error only when a listed member fails to open; for
                // an absent one dwError stays 0, hence the condition.
                EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            }
        }
    }
}

TEST_F(StandInTest, VanishAndAppear) {
    ASSERT_TRUE(m_sim.Vanish());
    for (const char* pszPath : kPaths) {
        CHandle device(OpenPath(pszPath));
        EXPECT_FALSE(device.Valid()) << pszPath;
    }
    // A vanished device is gone from the SetupAPI listing as well, unlike one that merely refuses
    // opens.
    EXPECT_EQ(CountMembers(GUID_CONTROL_INTERFACE), 0u);
    EXPECT_EQ(CountMembers(GUID_PLATFORM_INTERFACE), 0u);

    ASSERT_TRUE(m_sim.Appear());
    for (const char* pszPath : kPaths) {
        CHandle device(OpenPath(pszPath));
        EXPECT_TRUE(device.Valid()) << pszPath;
    }
    CHandle control(OpenFirstMember(GUID_CONTROL_INTERFACE));
    CHandle platform(OpenFirstMember(GUID_PLATFORM_INTERFACE));
    EXPECT_TRUE(control.Valid());
    EXPECT_TRUE(platform.Valid());
}

TEST_F(StandInTest, SetGoesToTheEndpointOfTheLastGetOnItsHandle) {
    CHandle first(OpenPath(VIRELO_CONTROL_PATH_1));
    CHandle second(OpenPath(VIRELO_CONTROL_PATH_2));
    ASSERT_TRUE(first.Valid() && second.Valid());
    ENDPOINT_EFFECT_SETTINGS blockA, blockB;
    // The order of the two gets matters: B must be read last, on the other handle, so that the set
    // below can tell "last get on this handle" from "last get of all".
    ASSERT_TRUE(GetEndpoint(first.Get(), kEndpointA, &blockA).bResult);
    ASSERT_TRUE(GetEndpoint(second.Get(), kEndpointB, &blockB).bResult);

    // The last get of all named B, but this handle read A.
    blockA.Settings.ulSseEnable = 0;
    blockA.Settings.ulBassBoostLevel = 5;
    ASSERT_TRUE(SetEndpoint(first.Get(), blockA).bResult);

    SimRecord recordA, recordB;
    ASSERT_TRUE(m_sim.GetRecord(&recordA, SIM_TARGET_ENDPOINT, kEndpointA));
    ASSERT_TRUE(m_sim.GetRecord(&recordB, SIM_TARGET_ENDPOINT, kEndpointB));
    EXPECT_TRUE(SameBytes(&recordA.Settings, &blockA.Settings, EFFECT_SETTINGS_SIZE));
    // B must still hold what its get returned; had the set followed the last get of all, A's
    // changes would be here.
    EXPECT_TRUE(SameBytes(&recordB.Settings, &blockB.Settings, EFFECT_SETTINGS_SIZE));

    // A handle that read nothing writes to the endpoint of the last get.
    CHandle third(OpenPath(VIRELO_CONTROL_PATH_3));
    blockB.Settings.ulNaturalBassEnable = 0;
    ASSERT_TRUE(SetEndpoint(third.Get(), blockB).bResult);
    // Asks for the record of whichever endpoint the last get named; the ID compared next proves
    // that this is B.
    ASSERT_TRUE(m_sim.GetRecord(&recordB, SIM_TARGET_LAST_GET));
    EXPECT_EQ(recordB.endpointId, kEndpointB);
    EXPECT_EQ(recordB.Settings.ulNaturalBassEnable, 0u);

    // After a reset no get has named an endpoint.
    ASSERT_TRUE(m_sim.Reset());
    // This handle is still open and had read A before the reset, so the failure shows that the
    // reset also forgets the endpoint tied to an open handle.
    Call call = SetEndpoint(first.Get(), blockA);
    EXPECT_FALSE(call.bResult);
    EXPECT_EQ(call.dwError, static_cast<DWORD>(ERROR_BAD_COMMAND));
    std::vector<SimLogEntry> requests = LogOf(SIM_KIND_REQUEST);
    // The reset emptied the log too, so the refused set is the only request in it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].lStatus, kStatusInvalidDeviceState);
}

TEST_F(StandInTest, RecordsAndRepliesSetThroughTheControlDevice) {
    // Doubles as the expected record: each change made through m_sim is repeated on it by hand,
    // then the whole is compared with what the driver path returns.
    EFFECT_SETTINGS settings = CSimClient::DefaultRecord();
    settings.ulSseEnable = 0;
    // A mark in a reserved word, to show that such words come back unchanged.
    settings.ulReserved24[2] = 0xFEEDF00D;
    ASSERT_TRUE(m_sim.SetRecord(settings, SIM_TARGET_ENDPOINT, kEndpointA));
    ASSERT_TRUE(m_sim.SetJack(1));
    ASSERT_TRUE(m_sim.SetLevel(-2));
    settings.ulHeadphoneJack = 1;
    // A negative level travels as its unsigned 32-bit pattern, so -2 becomes 4294967294.
    settings.ulBassBoostLevel = static_cast<ULONG>(-2);
    ASSERT_TRUE(m_sim.SetVersion(7));
    // Armed before the gets below, which must still succeed: the injected status hits sets only.
    ASSERT_TRUE(m_sim.FailSets(kStatusDeviceNotReady));

    CHandle device(OpenPath(VIRELO_CONTROL_PATH_4));
    ASSERT_TRUE(device.Valid());
    ULONG ulVersion = 0;
    ASSERT_TRUE(
        Send(device.Get(), IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion))
            .bResult);
    EXPECT_EQ(ulVersion, 7u);
    ENDPOINT_EFFECT_SETTINGS block;
    ASSERT_TRUE(GetEndpoint(device.Get(), kEndpointA, &block).bResult);
    EXPECT_TRUE(SameBytes(&block.Settings, &settings, sizeof(settings)));
    EFFECT_SETTINGS plain;
    ASSERT_TRUE(
        Send(device.Get(), IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &plain, sizeof(plain)).bResult);
    // Only the endpoint record was written with SetRecord, yet the plain record shows the jack as
    // well, so SetJack reaches both.
    EXPECT_EQ(plain.ulHeadphoneJack, 1u);

    // A failing set stores nothing.
    block.Settings.ulSseEnable = 1;
    Call call = SetEndpoint(device.Get(), block);
    EXPECT_FALSE(call.bResult);
    EXPECT_EQ(call.dwError, static_cast<DWORD>(ERROR_NOT_READY));
    SimRecord record;
    // The last get named endpoint A, whose record holds 0 for this word; a stored set would have
    // left 1.
    ASSERT_TRUE(m_sim.GetRecord(&record, SIM_TARGET_LAST_GET));
    EXPECT_EQ(record.Settings.ulSseEnable, 0u);

    // The injected failure takes precedence over the version 7 set earlier, which was still being
    // returned above.
    ASSERT_TRUE(m_sim.FailVersion(kStatusUnsuccessful));
    call = Send(device.Get(), IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion));
    EXPECT_FALSE(call.bResult);
    EXPECT_EQ(call.dwError, static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(StandInTest, LogTellsWhatReachedTheDevices) {
    ULONG ulMark = 0;
    // The number the next log entry will get, so reading from this mark on skips what was logged
    // before.
    ASSERT_TRUE(m_sim.NextSequence(&ulMark));
    {
        CHandle device(OpenPath(VIRELO_CONTROL_PATH_2));
        ASSERT_TRUE(device.Valid());
        const EFFECT_SETTINGS settings = CSimClient::DefaultRecord();
        ASSERT_TRUE(
            Send(device.Get(), IOCTL_SET_EFFECT_SETTINGS, &settings, sizeof(settings), nullptr, 0)
                .bResult);
    }
    // The sim control device's own requests are not logged.
    SIM_STATE state;
    // Made between the mark and the read on purpose: if it were logged, it would be a third entry
    // and break the count of two below.
    ASSERT_TRUE(m_sim.GetState(&state));

    std::vector<SimLogEntry> entries;
    ASSERT_TRUE(m_sim.ReadLog(&entries, ulMark));
    ASSERT_FALSE(entries.empty());
    EXPECT_GE(entries[0].ulSequence, ulMark);
    // Closes are left out because they reach the log late, so their number and place are not
    // fixed. The filtering is done here because OpensAndRequests reads the whole log and takes no
    // mark.
    std::vector<SimLogEntry> opensAndRequests;
    for (const SimLogEntry& entry : entries) {
        if (entry.ulKind != SIM_KIND_CLOSE) {
            opensAndRequests.push_back(entry);
        }
    }
    ASSERT_EQ(opensAndRequests.size(), 2u);
    const SimLogEntry& create = opensAndRequests[0];
    const SimLogEntry& request = opensAndRequests[1];
    EXPECT_EQ(create.ulKind, static_cast<ULONG>(SIM_KIND_CREATE));
    EXPECT_EQ(create.ulDevice, static_cast<ULONG>(SIM_DEVICE_AUXCTL2));
    // The zero share mode that OpenPath passes arrives at the device as it was given.
    EXPECT_EQ(create.ulShareAccess, 0u);
    EXPECT_GT(request.ulSequence, create.ulSequence);
    EXPECT_EQ(request.ulKind, static_cast<ULONG>(SIM_KIND_REQUEST));
    EXPECT_EQ(request.ulDevice, static_cast<ULONG>(SIM_DEVICE_AUXCTL2));
    EXPECT_EQ(request.ulCode, static_cast<ULONG>(IOCTL_SET_EFFECT_SETTINGS));
    EXPECT_EQ(request.ulInputLength, static_cast<ULONG>(EFFECT_SETTINGS_SIZE));
    EXPECT_EQ(request.ulOutputLength, 0u);
    const EFFECT_SETTINGS kDefault = CSimClient::DefaultRecord();
    EXPECT_TRUE(SameBytes(request.abInput, &kDefault, sizeof(kDefault)));

    ASSERT_TRUE(m_sim.ClearLog());
    // Not Log(), since the close of the handle above may still arrive after the clearing.
    EXPECT_TRUE(OpensAndRequests().empty());
}

TEST_F(StandInTest, LogKeepsTheNewestEntriesWhenFull) {
    CHandle device(OpenPath(VIRELO_CONTROL_PATH_1));
    ASSERT_TRUE(device.Valid());
    ASSERT_TRUE(m_sim.ClearLog());
    // Ten more than the log holds, so the oldest entries must give way.
    const ULONG kRequests = SIM_LOG_CAPACITY + 10;
    for (ULONG i = 0; i < kRequests; ++i) {
        ULONG ulVersion;
        ASSERT_TRUE(
            Send(device.Get(), IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion))
                .bResult);
    }
    ULONG ulNext = 0;
    ASSERT_TRUE(m_sim.NextSequence(&ulNext));

    std::vector<SimLogEntry> entries = Log();

    ASSERT_EQ(entries.size(), static_cast<size_t>(SIM_LOG_CAPACITY));
    // The log must end right before ulNext and reach back by its capacity. With a capacity of 4
    // and ulNext at 20, the entries would be 16 to 19.
    EXPECT_EQ(entries.front().ulSequence, ulNext - SIM_LOG_CAPACITY);
    EXPECT_EQ(entries.back().ulSequence, ulNext - 1);
    // Right ends alone would not rule out gaps or a wrong order in between, so each entry must
    // follow its neighbour by exactly one.
    for (size_t i = 1; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].ulSequence, entries[i - 1].ulSequence + 1) << i;
    }
}
