/*
 * Checks how CAudioDriverLink finds, opens and asks the control device, and how
 * OpenDeviceInterface walks a device interface class. FakeDriverOs takes the place of the system
 * calls and logs them as text; a test scripts paths, class members or request results, then
 * compares the resulting handle and the log. Open tries four fixed paths in order and turns to the
 * interface class when none of them opens. The second fixture calls the class walk directly,
 * without a link.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include "AudioDriverLink.h"
#include "FakeDriverOs.h"

namespace {

const char kPath1[] = "\\\\.\\AUXCTL1";
const char kPath2[] = "\\\\.\\AUXCTL2";
const char kPath3[] = "\\\\.\\AUXCTL3";
const char kPath4[] = "\\\\.\\AUXCTL4";

// The log text expected for one open. Share mode 0, the default here, is exclusive access, which
// is how the fixed paths are opened.
std::string Open(const char* pszPath, int iShare = 0) {
    return std::string("open ") + pszPath + " share " + std::to_string(iShare);
}

// Matches by prefix, so "enum 1" would also count "enum 10" and "enum " counts every enumeration.
size_t CountCalls(const FakeDriverOs& os, const std::string& prefix) {
    return std::count_if(os.calls.begin(), os.calls.end(), [&](const std::string& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
    });
}

} // namespace

class AudioDriverLinkTest : public ::testing::Test {
protected:
    FakeDriverOs os;
};

TEST_F(AudioDriverLinkTest, ConstructsClosedWithoutError) {
    CAudioDriverLink link;
    EXPECT_EQ(link.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.m_bError, FALSE);
    EXPECT_EQ(link.m_dwLastError, 0u);
}

TEST_F(AudioDriverLinkTest, OpensOnlyThirdPathWithoutTouchingTheRest) {
    // An entry of 0 lets the path open, while a path without an entry fails. The log therefore has
    // to end at the third path, with neither the fourth path nor the interface class tried.
    os.pathErrors[kPath3] = 0;
    CAudioDriverLink link;
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(link.m_hDevice, FakeDriverOs::HandleForPath(kPath3));
    EXPECT_EQ(os.calls, (std::vector<std::string>{Open(kPath1), Open(kPath2), Open(kPath3)}));
}

TEST_F(AudioDriverLinkTest, PathThatRefusesIsSkipped) {
    for (DWORD dwError : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_SHARING_VIOLATION)}) {
        SCOPED_TRACE(dwError);
        // The fake lives across both rounds, so the log of the first one must go before the second
        // is compared.
        os.calls.clear();
        os.pathErrors[kPath1] = dwError;
        os.pathErrors[kPath2] = 0;
        CAudioDriverLink link;
        ASSERT_TRUE(link.Open());
        EXPECT_EQ(link.m_hDevice, FakeDriverOs::HandleForPath(kPath2));
        EXPECT_EQ(os.calls, (std::vector<std::string>{Open(kPath1), Open(kPath2)}));
    }
}

TEST_F(AudioDriverLinkTest, SecondOpenClosesTheHeldHandleFirst) {
    os.pathErrors[kPath1] = 0;
    CAudioDriverLink link;
    ASSERT_TRUE(link.Open());
    HANDLE hFirst = link.m_hDevice;
    os.calls.clear();
    ASSERT_TRUE(link.Open());
    ASSERT_GE(os.calls.size(), 2u);
    char close[32];
    snprintf(close, sizeof(close), "close %p", hFirst);
    // The order matters because the path is opened with share mode 0: a handle still held could
    // make the new open fail.
    EXPECT_EQ(os.calls[0], close);
    EXPECT_EQ(os.calls[1], Open(kPath1));
    EXPECT_EQ(os.openHandles.size(), 1u);
}

TEST_F(AudioDriverLinkTest, NothingOpensLeavesNoHandleAndNoError) {
    CAudioDriverLink link;
    // Values set beforehand show that a failed Open neither records an error of its own nor clears
    // an earlier one.
    link.m_bError = TRUE;
    link.m_dwLastError = 1234;
    EXPECT_FALSE(link.Open());
    EXPECT_EQ(link.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.m_bError, TRUE);
    EXPECT_EQ(link.m_dwLastError, 1234u);
    EXPECT_EQ(CountCalls(os, "open \\\\.\\AUXCTL"), 4u);
    EXPECT_EQ(CountCalls(os, "classdevs " + std::to_string(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)),
              1u);
    // The device information set is released even when the class has no members.
    EXPECT_EQ(os.cDestroyed, 1);
}

TEST_F(AudioDriverLinkTest, FallsBackToInterfaceMemberOpenedShared) {
    // No fixed path has an entry, so all four fail and the class is searched. Its member is opened
    // for shared reading and writing, unlike the fixed paths.
    os.members.resize(1);
    os.members[0].bOpens = true;
    CAudioDriverLink link;
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(link.m_hDevice, FakeDriverOs::HandleForPath("\\\\?\\root#control#0"));
    EXPECT_EQ(os.calls.back(), "destroy");
    EXPECT_EQ(CountCalls(os, Open("\\\\?\\root#control#0", FILE_SHARE_READ | FILE_SHARE_WRITE)),
              1u);
}

TEST_F(AudioDriverLinkTest, ClassThatCannotBeListedOpensNothing) {
    os.bClassDevsFails = true;
    CAudioDriverLink link;
    EXPECT_FALSE(link.Open());
    EXPECT_EQ(link.m_hDevice, INVALID_HANDLE_VALUE);
    // Without a device information set there is nothing to release.
    EXPECT_EQ(os.cDestroyed, 0);
}

TEST_F(AudioDriverLinkTest, Request) {
    CAudioDriverLink link;
    ULONG ulVersion = 0;
    DWORD cbReturned = 77;

    // No device: nothing is sent and nothing recorded.
    EXPECT_FALSE(link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion),
                              &cbReturned));
    EXPECT_EQ(os.cIoctls, 0);
    EXPECT_EQ(link.m_bError, FALSE);

    os.pathErrors[kPath4] = 0;
    ASSERT_TRUE(link.Open());

    os.bIoctlResult = FALSE;
    os.dwIoctlError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion),
                              &cbReturned));
    EXPECT_EQ(link.m_bError, TRUE);
    EXPECT_EQ(link.m_dwLastError, DWORD(ERROR_GEN_FAILURE));

    // A later success keeps the recorded failure.
    os.bIoctlResult = TRUE;
    os.cbIoctlReturned = 4;
    // A stale thread error shows that a successful request does not pick up GetLastError.
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(link.Request(IOCTL_GET_DRIVER_VERSION, nullptr, 0, &ulVersion, sizeof(ulVersion),
                             &cbReturned));
    EXPECT_EQ(cbReturned, 4u);
    EXPECT_EQ(link.m_bError, TRUE);
    EXPECT_EQ(link.m_dwLastError, DWORD(ERROR_GEN_FAILURE));
    // Two of the three requests reached the driver; the first had no device to go to.
    EXPECT_EQ(os.cIoctls, 2);
    // The request does not reopen or close the device.
    EXPECT_EQ(link.m_hDevice, FakeDriverOs::HandleForPath(kPath4));
    EXPECT_EQ(CountCalls(os, "close"), 0u);
}

class OpenDeviceInterfaceTest : public ::testing::Test {
protected:
    FakeDriverOs os;

    // OpenDeviceInterface takes over the device information set and destroys it, as the counts of
    // one below show, so Run must not destroy it as well.
    HANDLE Run() {
        HDEVINFO hDevInfo = g_DriverOs.SetupDiGetClassDevsA(
            &GUID_CONTROL_INTERFACE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        return OpenDeviceInterface(hDevInfo, GUID_CONTROL_INTERFACE);
    }
};

// The walk is bounded at 32 members, index 0 to 31, whether or not more exist. Each member visited
// gets one detail buffer, which is freed even though its open fails.
TEST_F(OpenDeviceInterfaceTest, FortyMembersNoneOpensStopsAfterIndex31) {
    os.members.resize(40);
    EXPECT_EQ(Run(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CountCalls(os, "enum "), 32u);
    EXPECT_EQ(CountCalls(os, "enum 31"), 1u);
    EXPECT_EQ(CountCalls(os, "enum 32"), 0u);
    EXPECT_EQ(os.cAllocs, 32);
    EXPECT_EQ(os.cFrees, 32);
    EXPECT_EQ(os.calls.back(), "destroy");
    EXPECT_EQ(os.cDestroyed, 1);
}

TEST_F(OpenDeviceInterfaceTest, ThirdOfThreeOpensWithEveryBufferFreed) {
    os.members.resize(3);
    os.members[2].bOpens = true;
    EXPECT_EQ(Run(), FakeDriverOs::HandleForPath("\\\\?\\root#control#2"));
    EXPECT_EQ(os.cAllocs, 3);
    EXPECT_EQ(os.cFrees, 3);
    // cbSize names the fixed structure, 8 bytes in a 64-bit build, and not the size of the
    // allocated buffer. SetupAPI rejects other values.
    EXPECT_EQ(CountCalls(os, "detail 2 cbSize 8"), 1u);
    EXPECT_EQ(os.cDestroyed, 1);
}

TEST_F(OpenDeviceInterfaceTest, EnumerationErrorAtIndexZeroMovesOn) {
    os.members.resize(2);
    // An error other than the end of the list costs only this member, and the walk goes on to
    // index 1.
    os.members[0].dwEnumError = ERROR_INVALID_DATA;
    os.members[1].bOpens = true;
    EXPECT_EQ(Run(), FakeDriverOs::HandleForPath("\\\\?\\root#control#1"));
    EXPECT_EQ(CountCalls(os, "enum 1"), 1u);
}

TEST_F(OpenDeviceInterfaceTest, EmptyClassStopsAtTheEnd) {
    EXPECT_EQ(Run(), INVALID_HANDLE_VALUE);
    // 0x12 is DIGCF_PRESENT (0x02) with DIGCF_DEVICEINTERFACE (0x10). One enumeration is enough to
    // learn that the class is empty.
    EXPECT_EQ(os.calls,
              (std::vector<std::string>{"classdevs " + std::to_string(0x12), "enum 0", "destroy"}));
}

TEST_F(OpenDeviceInterfaceTest, FaultsOfOneMemberSkipIt) {
    // A failing heap, a failing detail and a member that vanished after its
    // enumeration (size 0 and a size below the fixed part) are each skipped.
    os.members.resize(5);
    os.members[0].bDetailFails = true;
    os.members[1].cbReportedSize = 0;
    os.members[2].cbReportedSize = 3;
    os.members[4].bOpens = true;
    EXPECT_EQ(Run(), FakeDriverOs::HandleForPath("\\\\?\\root#control#4"));
    EXPECT_EQ(CountCalls(os, "alloc"), 3u); // members 0, 3 and 4; none for the tiny sizes
    EXPECT_EQ(os.cFrees, os.cAllocs);
    EXPECT_EQ(os.cDestroyed, 1);

    // Second round on the same fake: log, counters and members all start anew, or the first round
    // would show up in the counts.
    os.calls.clear();
    os.cAllocs = os.cFrees = os.cDestroyed = 0;
    os.members.assign(5, FakeDriverOs::Member{});
    os.members[4].bOpens = true;
    // Member 4 would open, but without a buffer its path is never read. All five members are still
    // visited, and a failed allocation must not be followed by a free.
    os.bHeapFails = true;
    EXPECT_EQ(Run(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CountCalls(os, "alloc"), 5u);
    EXPECT_EQ(CountCalls(os, "detail"), 0u);
    EXPECT_EQ(os.cFrees, 0);
    EXPECT_EQ(os.cDestroyed, 1);
}
