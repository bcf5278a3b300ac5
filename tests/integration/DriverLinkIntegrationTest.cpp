// CAudioDriverLink and OpenDeviceInterface against the driver stand-in.
#include "StandInFixture.h"

#include "AudioDriverLink.h"
#include "DriverProtocol.h"

namespace {

// Runs the driver link against a simulated driver and checks both sides of the exchange: what the
// link hands back to its caller, and what the simulator logged or stored. A typical test sets up
// the simulator through m_sim, opens a link, clears the log so that only later traffic counts,
// sends requests and then compares bytes, counts and log entries. The simulator has to be
// configured before the link opens, because which paths and interfaces open decides the device the
// link ends up on. Buffers and counts are often primed with marker values first, so that a value
// nobody wrote cannot pass for a right answer.
const wchar_t kEndpointA[] = L"{0.0.0.00000000}.{6e4c5d3a-58a8-4a9c-9a2e-0d1f7f6b2a11}";
// A second endpoint id, so that settings written under the first can be shown not to appear under
// another.
const wchar_t kEndpointB[] = L"{0.0.0.00000000}.{b1d2e3f4-0000-4000-8000-1234567890ab}";

// Fill for settings buffers before a get. A byte that still reads 0xCD afterwards was not written
// by the request.
const BYTE kPattern = 0xCD;

} // namespace

// GoogleTest builds a new fixture object for each test, so m_link starts unopened every time and a
// test has to open it itself, through OpenLink or directly.
class DriverLinkTest : public StandInTest {
protected:
    // Opens the link through the first path with the log cleared behind it.
    void OpenLink() {
        // The fatal assertions return from the function they stand in, without a value, so this
        // helper has to stay void.
        ASSERT_TRUE(m_link.Open());
        ASSERT_TRUE(m_sim.ClearLog());
    }

    // The one request the log holds since the last clear.
    SimLogEntry OnlyRequest() {
        std::vector<SimLogEntry> requests = LogOf(SIM_KIND_REQUEST);
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value. With an empty log the caller gets a default entry, since calling front() on an
        // empty vector is undefined.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? SimLogEntry() : requests.front();
    }

    CAudioDriverLink m_link;
};

TEST_F(DriverLinkTest, OpenTakesTheOnlyPathThatOpens) {
    for (ULONG ulPath = 1; ulPath <= VIRELO_CONTROL_PATH_COUNT; ++ulPath) {
        SCOPED_TRACE(ulPath);
        // One bit per path, with path 1 in bit 0. For ulPath 2 the mask is 1u << 1, which is 2,
        // and the device expected below is SIM_DEVICE_AUXCTL1 + 1.
        ASSERT_TRUE(m_sim.SetPathsOpen(1u << (ulPath - 1)));
        ASSERT_TRUE(m_sim.ClearLog());
        // A new link for each pass, so the search for a path starts from an unopened state and not
        // from the handle of the pass before.
        CAudioDriverLink link;

        ASSERT_TRUE(link.Open());
        EXPECT_NE(link.m_hDevice, INVALID_HANDLE_VALUE);

        // Refused paths never reach the driver, and nothing after the path
        // that opened is tried.
        std::vector<SimLogEntry> creates = LogOf(SIM_KIND_CREATE);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].ulDevice, SIM_DEVICE_AUXCTL1 + ulPath - 1);
        // A control path is opened with no sharing. The interface fallback asks for read and write
        // sharing instead, as the fallback test checks.
        EXPECT_EQ(creates[0].ulShareAccess, 0u);

        DWORD cbReturned = 0;
        ASSERT_TRUE(link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &link.m_ulDriverVersion,
                                 sizeof(link.m_ulDriverVersion), &cbReturned));
        // The create entry from Open is still in the log here. OnlyRequest counts one entry
        // because it filters by request kind.
        EXPECT_EQ(OnlyRequest().ulDevice, SIM_DEVICE_AUXCTL1 + ulPath - 1);
    }
}

TEST_F(DriverLinkTest, OpenTakesTheFirstPathWhenAllOpen) {
    ASSERT_TRUE(m_link.Open());
    std::vector<SimLogEntry> creates = LogOf(SIM_KIND_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].ulDevice, static_cast<ULONG>(SIM_DEVICE_AUXCTL1));
}

TEST_F(DriverLinkTest, OpenFallsBackToTheControlInterface) {
    // An empty mask refuses the numbered paths, which leaves the device interface as the only way
    // in.
    ASSERT_TRUE(m_sim.SetPathsOpen(0));
    ASSERT_TRUE(m_sim.ClearLog());

    ASSERT_TRUE(m_link.Open());

    std::vector<SimLogEntry> creates = LogOf(SIM_KIND_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].ulDevice, static_cast<ULONG>(SIM_DEVICE_CONTROL_INTERFACE));
    EXPECT_EQ(creates[0].ulShareAccess, static_cast<ULONG>(FILE_SHARE_READ | FILE_SHARE_WRITE));

    // The member answers the control requests like a path does.
    DWORD cbReturned = 0;
    ASSERT_TRUE(m_link.Request(IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &m_link.m_Settings,
                               sizeof(m_link.m_Settings), &cbReturned));
    EXPECT_EQ(cbReturned, static_cast<DWORD>(EFFECT_SETTINGS_SIZE));
    std::vector<SimLogEntry> requests = LogOf(SIM_KIND_REQUEST);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ulDevice, static_cast<ULONG>(SIM_DEVICE_CONTROL_INTERFACE));
}

TEST_F(DriverLinkTest, OpenFailsCleanlyWhenNothingOpens) {
    struct Case {
        const char* pszName;
        ULONG ulPresent;
        ULONG ulOpens;
    };
    // Two separate ways to fail. In the first nothing is present, although any interface would
    // open if found. In the second the interfaces are present but only the platform one opens, and
    // Open must not accept that one in place of the control interface.
    const Case kCases[] = {
        {"no member present", 0, SIM_INTERFACES_ALL},
        {"the member present but refusing", SIM_INTERFACES_ALL, SIM_INTERFACE_PLATFORM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(m_sim.Reset());
        ASSERT_TRUE(m_sim.SetPathsOpen(0));
        ASSERT_TRUE(m_sim.SetInterfacesOpen(c.ulOpens));
        ASSERT_TRUE(m_sim.SetInterfacesPresent(c.ulPresent));
        ASSERT_TRUE(m_sim.ClearLog());
        CAudioDriverLink link;

        EXPECT_FALSE(link.Open());

        EXPECT_EQ(link.m_hDevice, INVALID_HANDLE_VALUE);
        // A failed open is not recorded as a request error. The caller learns of it from the
        // return value and the invalid handle, while the two error members keep their clear
        // values.
        EXPECT_EQ(link.m_bError, FALSE);
        EXPECT_EQ(link.m_dwLastError, 0u);
        EXPECT_TRUE(OpensAndRequests().empty());
    }
}

TEST_F(DriverLinkTest, EveryRequestGoesOutWithItsExactSizes) {
    OpenLink();
    BYTE abIdInput[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(kEndpointA, abIdInput);
    m_link.m_Settings = CSimClient::DefaultRecord();
    m_link.m_EndpointSettings = {};
    m_link.m_EndpointSettings.ullEndpointIdAddress = reinterpret_cast<ULONG64>(kEndpointA);

    struct Case {
        DWORD dwCode;
        void* pInput;
        DWORD cbInput;
        void* pOutput;
        DWORD cbOutput;
    };
    // Each row gives the exact sizes the driver must see. The set rows have no output, so their
    // expected returned count is 0.
    const Case kCases[] = {
        {IOCTL_GET_DRIVER_VERSION, nullptr, 0, &m_link.m_ulDriverVersion, sizeof(ULONG)},
        {IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &m_link.m_Settings, EFFECT_SETTINGS_SIZE},
        {IOCTL_SET_EFFECT_SETTINGS, &m_link.m_Settings, EFFECT_SETTINGS_SIZE, nullptr, 0},
        {IOCTL_GET_ENDPOINT_SETTINGS, abIdInput, ENDPOINT_ID_INPUT_SIZE, &m_link.m_EndpointSettings,
         ENDPOINT_EFFECT_SETTINGS_SIZE},
        {IOCTL_SET_ENDPOINT_SETTINGS, &m_link.m_EndpointSettings, ENDPOINT_EFFECT_SETTINGS_SIZE,
         nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(CSimClient::RequestName(c.dwCode));
        ASSERT_TRUE(m_sim.ClearLog());
        // Copied inside the loop, just before the call, because an earlier row can write into a
        // buffer that a later row sends: the get of the effect settings fills m_Settings, which
        // the next row passes as input. For a null input of length 0 the copy is empty.
        std::vector<BYTE> input(static_cast<const BYTE*>(c.pInput),
                                static_cast<const BYTE*>(c.pInput) + c.cbInput);
        // Primed so that a request that never stores its count is caught, also on the set rows,
        // where the right count is 0.
        DWORD cbReturned = 0xdeadbeef;

        ASSERT_TRUE(
            m_link.Request(c.dwCode, c.pInput, c.cbInput, c.pOutput, c.cbOutput, &cbReturned))
            << m_link.m_dwLastError;

        EXPECT_EQ(cbReturned, c.cbOutput);
        SimLogEntry entry = OnlyRequest();
        EXPECT_EQ(entry.ulDevice, static_cast<ULONG>(SIM_DEVICE_AUXCTL1));
        EXPECT_EQ(entry.ulCode, c.dwCode);
        EXPECT_EQ(entry.ulInputLength, c.cbInput);
        EXPECT_EQ(entry.ulOutputLength, c.cbOutput);
        EXPECT_EQ(entry.lStatus, 0);
        EXPECT_EQ(entry.ulBytesReturned, c.cbOutput);
        EXPECT_TRUE(SameBytes(entry.abInput, input.data(), input.size()));
    }
    EXPECT_EQ(m_link.m_bError, FALSE);
    EXPECT_EQ(m_link.m_ulDriverVersion, static_cast<ULONG>(SIM_DEFAULT_VERSION));
}

TEST_F(DriverLinkTest, PlatformFlagsComeFromThePlatformInterface) {
    // Besides the named flags, the list holds a value with every bit set and a zero, so masking or
    // defaulting on the way would show.
    const ULONG kFlags[] = {VIRELO_FLAG_HOME_THEATER, VIRELO_FLAG_SOUND_ROOM, 12, 0xFFFFFFFF, 0};
    for (ULONG ulFlags : kFlags) {
        SCOPED_TRACE(ulFlags);
        ASSERT_TRUE(m_sim.SetPlatformFlags(ulFlags));
        HDEVINFO hSet = SetupDiGetClassDevsA(&GUID_PLATFORM_INTERFACE, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(hSet, INVALID_HANDLE_VALUE);
        HANDLE hPlatform = OpenDeviceInterface(hSet, GUID_PLATFORM_INTERFACE);
        ASSERT_NE(hPlatform, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(m_sim.ClearLog());

        // Without this start value, the case that expects 0 could not tell an answer of zero from
        // a buffer left alone.
        ULONG ulRead = 0x5a5a5a5a;
        DWORD cbReturned = 0;
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(DeviceIoControl(hPlatform, IOCTL_GET_PLATFORM_FLAGS, nullptr, 0, &ulRead,
                                    sizeof(ulRead), &cbReturned, nullptr))
            << GetLastError();
        // The handle belongs to the test. It is closed before the assertion on the log size, which
        // would otherwise leave the function with the handle still open.
        CloseHandle(hPlatform);

        EXPECT_EQ(ulRead, ulFlags);
        EXPECT_EQ(cbReturned, sizeof(ULONG));
        std::vector<SimLogEntry> requests = LogOf(SIM_KIND_REQUEST);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].ulDevice, static_cast<ULONG>(SIM_DEVICE_PLATFORM_INTERFACE));
        EXPECT_EQ(requests[0].ulCode, static_cast<ULONG>(IOCTL_GET_PLATFORM_FLAGS));
        EXPECT_EQ(requests[0].ulInputLength, 0u);
        EXPECT_EQ(requests[0].ulOutputLength, sizeof(ULONG));
    }
}

TEST_F(DriverLinkTest, PlainSetThenGetReturnsWhatWasSet) {
    OpenLink();
    DWORD cbReturned = 0;
    ASSERT_TRUE(m_link.Request(IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &m_link.m_Settings,
                               sizeof(m_link.m_Settings), &cbReturned));
    // Starting from the record just read keeps the other fields at their stored values. A reserved
    // field is changed as well, so the round trip has to carry bytes that are not ordinary
    // settings.
    EFFECT_SETTINGS expected = m_link.m_Settings;
    expected.ulNaturalBassEnable = 0;
    expected.ulBassBoostLevel = 6;
    expected.ulReserved72[1] = 0x13572468;
    m_link.m_Settings = expected;

    ASSERT_TRUE(m_link.Request(IOCTL_SET_EFFECT_SETTINGS, &m_link.m_Settings,
                               sizeof(m_link.m_Settings), nullptr, 0, &cbReturned));
    // Wipes the values just sent. Otherwise m_Settings would still equal expected, and the
    // comparison would pass even if the second get delivered nothing.
    memset(&m_link.m_Settings, kPattern, sizeof(m_link.m_Settings));
    ASSERT_TRUE(m_link.Request(IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &m_link.m_Settings,
                               sizeof(m_link.m_Settings), &cbReturned));

    EXPECT_TRUE(SameBytes(&m_link.m_Settings, &expected, sizeof(expected)));
    // Reads the store through the simulator and not through the link, so a set and a get that were
    // wrong in the same way could not hide each other.
    SimRecord stored;
    ASSERT_TRUE(m_sim.GetRecord(&stored, SIM_TARGET_PLAIN));
    EXPECT_TRUE(SameBytes(&stored.Settings, &expected, sizeof(expected)));
}

TEST_F(DriverLinkTest, VersionTwoKeepsSettingsPerEndpoint) {
    ASSERT_TRUE(m_sim.SetVersion(DRIVER_VERSION_2));
    OpenLink();
    BYTE abIdA[ENDPOINT_ID_INPUT_SIZE], abIdB[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(kEndpointA, abIdA);
    BuildEndpointIdInput(kEndpointB, abIdB);
    DWORD cbReturned = 0;
    ASSERT_TRUE(m_link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &m_link.m_ulDriverVersion,
                               sizeof(ULONG), &cbReturned));
    EXPECT_EQ(m_link.m_ulDriverVersion, static_cast<ULONG>(DRIVER_VERSION_2));

    // Endpoint A, read, changed and written back.
    ASSERT_TRUE(m_link.Request(IOCTL_GET_ENDPOINT_SETTINGS, abIdA, sizeof(abIdA),
                               &m_link.m_EndpointSettings, ENDPOINT_EFFECT_SETTINGS_SIZE,
                               &cbReturned));
    const EFFECT_SETTINGS kTemplate = CSimClient::DefaultRecord();
    BYTE abTemplateTrailer[ENDPOINT_TRAILER_SIZE];
    CSimClient::DefaultTrailer(abTemplateTrailer);
    EXPECT_TRUE(SameBytes(&m_link.m_EndpointSettings.Settings, &kTemplate, sizeof(kTemplate)));
    EXPECT_TRUE(
        SameBytes(m_link.m_EndpointSettings.abTrailer, abTemplateTrailer, ENDPOINT_TRAILER_SIZE));
    ENDPOINT_EFFECT_SETTINGS written = m_link.m_EndpointSettings;
    // The get left SIM_GET_ADDRESS_FILL in this member, so the address of the id string has to be
    // put in before the block is sent. The string is a namespace constant and therefore outlives
    // the request.
    written.ullEndpointIdAddress = reinterpret_cast<ULONG64>(kEndpointA);
    written.Settings.ulHeadphoneEnable = 1;
    written.Settings.ulHeadphoneCompanion1 = 1;
    written.Settings.ulHeadphoneCompanion2 = 1;
    written.abTrailer[3] = 0x77;
    m_link.m_EndpointSettings = written;
    ASSERT_TRUE(m_link.Request(IOCTL_SET_ENDPOINT_SETTINGS, &m_link.m_EndpointSettings,
                               ENDPOINT_EFFECT_SETTINGS_SIZE, nullptr, 0, &cbReturned));

    // Endpoint B still starts from the template.
    ASSERT_TRUE(m_link.Request(IOCTL_GET_ENDPOINT_SETTINGS, abIdB, sizeof(abIdB),
                               &m_link.m_EndpointSettings, ENDPOINT_EFFECT_SETTINGS_SIZE,
                               &cbReturned));
    // Before this get the buffer held the values written for A. Matching the template shows both
    // that B's answer replaced them and that A's write did not reach B.
    EXPECT_TRUE(SameBytes(&m_link.m_EndpointSettings.Settings, &kTemplate, sizeof(kTemplate)));

    // Endpoint A gives back what was written, trailer included.
    ASSERT_TRUE(m_link.Request(IOCTL_GET_ENDPOINT_SETTINGS, abIdA, sizeof(abIdA),
                               &m_link.m_EndpointSettings, ENDPOINT_EFFECT_SETTINGS_SIZE,
                               &cbReturned));
    EXPECT_EQ(cbReturned, static_cast<DWORD>(ENDPOINT_EFFECT_SETTINGS_SIZE));
    // Settings and trailer are compared separately, because the whole blocks differ: a get returns
    // the fill value in the address member, not the address that was set. The address that was set
    // is checked in the stored record below.
    EXPECT_TRUE(
        SameBytes(&m_link.m_EndpointSettings.Settings, &written.Settings, EFFECT_SETTINGS_SIZE));
    EXPECT_TRUE(
        SameBytes(m_link.m_EndpointSettings.abTrailer, written.abTrailer, ENDPOINT_TRAILER_SIZE));
    EXPECT_EQ(m_link.m_EndpointSettings.ullEndpointIdAddress, SIM_GET_ADDRESS_FILL);

    SimRecord stored;
    ASSERT_TRUE(m_sim.GetRecord(&stored, SIM_TARGET_ENDPOINT, kEndpointA));
    EXPECT_EQ(stored.ullLastSetAddress, written.ullEndpointIdAddress);
    // The plain record is a different store.
    ASSERT_TRUE(m_sim.GetRecord(&stored, SIM_TARGET_PLAIN));
    EXPECT_TRUE(SameBytes(&stored.Settings, &kTemplate, sizeof(kTemplate)));
}

TEST_F(DriverLinkTest, FailedRequestRecordsTheSystemErrorAndKeepsIt) {
    struct Case {
        LONG lStatus;
        DWORD dwError;
    };
    // Pairs the status the simulator returns with the Win32 error the link must record for it. For
    // example, kStatusDeviceBusy has to arrive as ERROR_BUSY.
    const Case kCases[] = {
        {kStatusUnsuccessful, ERROR_GEN_FAILURE},
        {kStatusDeviceNotReady, ERROR_NOT_READY},
        {kStatusAccessDenied, ERROR_ACCESS_DENIED},
        {kStatusDeviceBusy, ERROR_BUSY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lStatus);
        ASSERT_TRUE(m_sim.Reset());
        ASSERT_TRUE(m_sim.FailGets(c.lStatus));
        CAudioDriverLink link;
        ASSERT_TRUE(link.Open());
        memset(&link.m_Settings, kPattern, sizeof(link.m_Settings));
        // Snapshot of the patterned buffer. A failed get must leave the caller's settings byte for
        // byte as they were.
        const EFFECT_SETTINGS before = link.m_Settings;
        DWORD cbReturned = 0xdeadbeef;

        // A marker that matches none of the expected codes, so m_dwLastError can only be right if
        // it was taken from this request.
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(link.Request(IOCTL_GET_EFFECT_SETTINGS, nullptr, 0, &link.m_Settings,
                                  sizeof(link.m_Settings), &cbReturned));
        EXPECT_EQ(link.m_bError, TRUE);
        EXPECT_EQ(link.m_dwLastError, c.dwError);
        EXPECT_TRUE(SameBytes(&link.m_Settings, &before, sizeof(before)));

        // A later success leaves both as the failure set them.
        SetLastError(0xdeadbeef);
        ASSERT_TRUE(link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &link.m_ulDriverVersion,
                                 sizeof(ULONG), &cbReturned));
        // m_bError therefore means that some request on this link has failed, not that the latest
        // one did. For the outcome of a single call, use the return value of Request.
        EXPECT_EQ(link.m_bError, TRUE);
        EXPECT_EQ(link.m_dwLastError, c.dwError);
    }
}

TEST_F(DriverLinkTest, NoRequestIsSentWhileNothingIsOpen) {
    DWORD cbReturned = 0xdeadbeef;
    EXPECT_FALSE(m_link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &m_link.m_ulDriverVersion,
                                sizeof(ULONG), &cbReturned));
    // An unopened link refuses without setting m_bError, so the return value is the only sign of
    // this failure.
    EXPECT_EQ(m_link.m_bError, FALSE);
    EXPECT_TRUE(OpensAndRequests().empty());
}

// A short answer fills only its count of bytes; the rest of the buffer keeps
// what the caller had there.
TEST_F(DriverLinkTest, ShortAndEmptyGetsFillOnlyTheirCount) {
    BYTE abIdA[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(kEndpointA, abIdA);
    // The complete answer a full get would give, address fill included. The cases below compare
    // just its leading bytes with the output buffer.
    ENDPOINT_EFFECT_SETTINGS fullBlock = {};
    fullBlock.ullEndpointIdAddress = SIM_GET_ADDRESS_FILL;
    fullBlock.Settings = CSimClient::DefaultRecord();
    CSimClient::DefaultTrailer(fullBlock.abTrailer);
    const EFFECT_SETTINGS kRecord = CSimClient::DefaultRecord();

    struct Case {
        DWORD dwCode;
        ULONG ulCount;
    };
    // Both gets are tried with an empty answer and with one cut off after 40 bytes.
    const Case kCases[] = {
        {IOCTL_GET_EFFECT_SETTINGS, 0},
        {IOCTL_GET_EFFECT_SETTINGS, 40},
        {IOCTL_GET_ENDPOINT_SETTINGS, 0},
        {IOCTL_GET_ENDPOINT_SETTINGS, 40},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << CSimClient::RequestName(c.dwCode) << " " << c.ulCount);
        ASSERT_TRUE(m_sim.Reset());
        ASSERT_TRUE(m_sim.SetGetByteCount(c.ulCount));
        OpenLink();
        const bool bEndpoint = c.dwCode == IOCTL_GET_ENDPOINT_SETTINGS;
        BYTE* pbOutput = bEndpoint ? reinterpret_cast<BYTE*>(&m_link.m_EndpointSettings)
                                   : reinterpret_cast<BYTE*>(&m_link.m_Settings);
        const DWORD cbOutput = bEndpoint ? ENDPOINT_EFFECT_SETTINGS_SIZE : EFFECT_SETTINGS_SIZE;
        const BYTE* pbFull = bEndpoint ? reinterpret_cast<const BYTE*>(&fullBlock)
                                       : reinterpret_cast<const BYTE*>(&kRecord);
        memset(pbOutput, kPattern, cbOutput);
        DWORD cbReturned = 0xdeadbeef;

        // The endpoint get has to send the id buffer to say which endpoint it means, while the
        // plain get has no input.
        ASSERT_TRUE(m_link.Request(c.dwCode, bEndpoint ? abIdA : nullptr,
                                   bEndpoint ? ENDPOINT_ID_INPUT_SIZE : 0, pbOutput, cbOutput,
                                   &cbReturned));

        EXPECT_EQ(cbReturned, c.ulCount);
        // A short answer still counts as success, even at 0 bytes. Only cbReturned reveals it, so
        // a caller that needs the whole record must compare that count with the size it asked for.
        EXPECT_EQ(m_link.m_bError, FALSE);
        EXPECT_TRUE(SameBytes(pbOutput, pbFull, c.ulCount));
        // Covers the rest of the buffer. With a count of 40 the check starts at byte 40 and spans
        // cbOutput - 40 bytes of 0xCD; with a count of 0 it spans the whole buffer.
        const std::vector<BYTE> untouched(cbOutput - c.ulCount, kPattern);
        EXPECT_TRUE(SameBytes(pbOutput + c.ulCount, untouched.data(), untouched.size()));
    }
}
