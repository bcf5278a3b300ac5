/*
 * Checks how CEndpointInfo reads the effect settings that apply to the default audio endpoint. A
 * test scripts the fake driver and the fake Core Audio, opens the link and calls
 * GetDefaultDevEndpStringId. That call asks for the driver version; version 2 leads to an endpoint
 * lookup and a request carrying the endpoint ID, other versions to the plain request. The tests
 * then compare the requests sent, the settings record, the toggles derived from it, and the number
 * of references and ID strings still held.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include "DriverProtocol.h"
#include "EndpointInfo.h"
#include "FakeAudioDriver.h"
#include "FakeCoreAudio.h"

namespace {

// Uses the real builder for the expected bytes, so comparisons with it show which ID was sent, not
// whether its layout is right.
std::vector<BYTE> InputFor(LPCWSTR pwszId) {
    BYTE abInput[ENDPOINT_ID_INPUT_SIZE];
    BuildEndpointIdInput(pwszId, abInput);
    return std::vector<BYTE>(abInput, abInput + sizeof(abInput));
}

bool IsAllZero(const void* p, size_t cb) {
    const BYTE* pb = static_cast<const BYTE*>(p);
    for (size_t i = 0; i < cb; ++i) {
        if (pb[i] != 0) {
            return false;
        }
    }
    return true;
}

void Fill(EFFECT_SETTINGS& settings, BYTE b) {
    memset(&settings, b, sizeof(settings));
}

} // namespace

// Most cases construct their own controller, after changing the fakes.
class EndpointInfoTest : public ::testing::Test {
protected:
    FakeDriverOs os;
    // Takes os by reference and hooks into it, so os must stay declared before it.
    FakeAudioDriver driver{os};
    FakeCoreAudio audio;

    struct Toggles {
        BOOL bSse, bHeadphone, bNaturalBass, bMode;
        // Compares the raw BOOL values, so a toggle that held 7 instead of 1 would count as
        // different.
        bool operator==(const Toggles& o) const {
            return bSse == o.bSse && bHeadphone == o.bHeadphone && bNaturalBass == o.bNaturalBass &&
                   bMode == o.bMode;
        }
    };
    static Toggles TogglesOf(const CEndpointInfo& info) {
        return {info.m_bSseOn, info.m_bHeadphoneOn, info.m_bNaturalBassOn, info.m_bHeadphoneMode};
    }

    // The link must be open before the read, which otherwise fails. EXPECT_TRUE is used because a
    // fatal assertion cannot stand in a function that returns a value.
    HRESULT OpenAndRead(CEndpointInfo& info) {
        EXPECT_TRUE(info.m_Link.Open());
        return info.GetDefaultDevEndpStringId();
    }
};

TEST_F(EndpointInfoTest, ConstructorKeepsEnumeratorAndCollection) {
    CEndpointInfo info;
    EXPECT_NE(info.m_pEnumerator, nullptr);
    EXPECT_NE(info.m_pCollection, nullptr);
    EXPECT_EQ(audio.RefsOfEnumerator(), 1);
    EXPECT_EQ(audio.RefsOfCollection(), 1);
    // The inner parentheses keep the commas in the braces from splitting the macro argument.
    EXPECT_TRUE((TogglesOf(info) == Toggles{0, 0, 0, 0}));
    EXPECT_EQ(info.m_hDlg, nullptr);
    EXPECT_EQ(info.m_Link.m_hDevice, INVALID_HANDLE_VALUE);
}

TEST_F(EndpointInfoTest, ConstructorFailuresDiscardBothPointers) {
    const struct {
        HRESULT hrCreate, hrEnumerate;
        bool bEnumeratorKept, bCollectionKept;
    } cases[] = {
        {E_OUTOFMEMORY, S_OK, false, false},
        {S_OK, E_FAIL, false, false},
        // A collection delivered with another success code is not kept.
        {S_OK, S_FALSE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hrCreate << " " << c.hrEnumerate);
        // A fresh fake per case starts its reference counts at zero. It is declared before info,
        // so it outlives the controller that releases its pointers on destruction.
        FakeCoreAudio fake;
        fake.hrCreate = c.hrCreate;
        fake.hrEnumerate = c.hrEnumerate;
        CEndpointInfo info;
        // A failed enumeration costs the enumerator too, although its creation succeeded. With
        // S_FALSE the enumerator stays and only the collection is given back.
        EXPECT_EQ(info.m_pEnumerator != nullptr, c.bEnumeratorKept);
        EXPECT_EQ(info.m_pCollection != nullptr, c.bCollectionKept);
        EXPECT_EQ(fake.RefsOfEnumerator(), c.bEnumeratorKept ? 1 : 0);
        EXPECT_EQ(fake.RefsOfCollection(), c.bCollectionKept ? 1 : 0);
    }
}

TEST_F(EndpointInfoTest, ReadDerivesTogglesFromAnyNonZeroWord) {
    driver.record.ulSseEnable = 7;
    driver.record.ulHeadphoneEnable = 0;
    driver.record.ulNaturalBassEnable = 1;
    CEndpointInfo info;
    // Set before the read and expected unchanged after it: the read derives the other three
    // toggles but leaves the mode alone.
    info.m_bHeadphoneMode = TRUE;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    // The SSE word 7 becomes a toggle of 1, while the record itself keeps the driver's raw words.
    EXPECT_TRUE((TogglesOf(info) == Toggles{1, 0, 1, 1}));
    EXPECT_EQ(memcmp(&info.m_Link.m_Settings, &driver.record, sizeof(driver.record)), 0);
    // One version request and one settings request, nothing else.
    ASSERT_EQ(os.ioctls.size(), 2u);
    EXPECT_EQ(os.ioctls[0].dwCode, DWORD(IOCTL_GET_DRIVER_VERSION));
    EXPECT_EQ(os.ioctls[1].dwCode, DWORD(IOCTL_GET_EFFECT_SETTINGS));
    EXPECT_TRUE(os.ioctls[1].input.empty());
    EXPECT_EQ(os.ioctls[1].cbOutput, DWORD(EFFECT_SETTINGS_SIZE));
}

TEST_F(EndpointInfoTest, Version2ReadSendsTheDefaultEndpointId) {
    ASSERT_EQ(audio.id.size(), 55u);
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    ASSERT_NE(info.m_pwszDeviceId, nullptr);
    // The same pointer, not a copy: m_pwszDeviceId is valid only as long as the string in
    // szEndpStrId.
    EXPECT_EQ(info.m_pwszDeviceId, info.szEndpStrId);
    EXPECT_EQ(std::wstring(info.szEndpStrId), audio.id);
    const auto gets = driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].input, InputFor(audio.id.c_str()));
    EXPECT_EQ(gets[0].cbOutput, DWORD(ENDPOINT_EFFECT_SETTINGS_SIZE));
    EXPECT_EQ(memcmp(&info.m_Link.m_Settings, &driver.record, sizeof(driver.record)), 0);
    EXPECT_EQ(memcmp(info.m_Link.m_EndpointSettings.abTrailer, driver.abTrailer, 20), 0);
    // The endpoint object is needed only to get its ID and is released before the read returns.
    EXPECT_EQ(audio.DevicesAlive(), 0);
    EXPECT_EQ(os.ioctls.size(), 2u);
}

TEST_F(EndpointInfoTest, NewIdReplacesAndFreesTheOldOne) {
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    // Kept for comparing addresses only. The next read frees this string, so it must not be read
    // afterwards.
    LPWSTR pwszFirst = info.szEndpStrId;
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
    EXPECT_EQ(audio.cIdsHandedOut, 2);
    EXPECT_EQ(audio.cIdsFreed, 1);
    EXPECT_EQ(audio.cStrayFrees, 0);
    ASSERT_EQ(audio.liveIds.size(), 1u);
    EXPECT_EQ(*audio.liveIds.begin(), info.szEndpStrId);
    EXPECT_NE(info.szEndpStrId, pwszFirst);
    EXPECT_EQ(audio.DevicesAlive(), 0);
}

TEST_F(EndpointInfoTest, FailedLookupKeepsTheEarlierIdForTheRequest) {
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    // A copy of the text, because the pointer itself would follow any change made by later
    // lookups.
    const std::wstring earlier = info.szEndpStrId;

    const struct {
        const char* pszCase;
        bool bNoDefault;
        HRESULT hrDefault, hrGetId;
    } cases[] = {
        {"no default endpoint", true, S_OK, S_OK},
        {"lookup answers S_FALSE", false, S_FALSE, S_OK},
        {"GetId fails", false, S_OK, E_OUTOFMEMORY},
    };
    // Each case breaks the lookup at another step. S_FALSE counts as a failure too, as only S_OK
    // is accepted for the default endpoint.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        audio.bNoDefault = c.bNoDefault;
        audio.hrDefault = c.hrDefault;
        audio.hrGetId = c.hrGetId;
        os.ioctls.clear();
        EXPECT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
        EXPECT_STREQ(info.m_pwszDeviceId, L"");
        // After a failed lookup the two members part: m_pwszDeviceId no longer points at the kept
        // ID, yet the request below still carries the text of szEndpStrId.
        EXPECT_NE(info.m_pwszDeviceId, info.szEndpStrId);
        EXPECT_EQ(info.szEndpStrId, earlier);
        const auto gets = driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS);
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0].input, InputFor(earlier.c_str()));
        EXPECT_EQ(audio.DevicesAlive(), 0);
        EXPECT_EQ(audio.liveIds.size(), 1u);
    }
}

TEST_F(EndpointInfoTest, Version2RequestFailsWithRecordCleared) {
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    const Toggles before = TogglesOf(info);
    driver.dwGetError = ERROR_GEN_FAILURE;
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), E_FAIL);
    EXPECT_EQ(info.m_Link.m_bError, TRUE);
    EXPECT_EQ(info.m_Link.m_dwLastError, DWORD(ERROR_GEN_FAILURE));
    // The endpoint read clears the record before it asks, so a failure leaves zeroes and not the
    // earlier settings. The toggles are derived only after a good reply and keep their earlier
    // values.
    EXPECT_TRUE(IsAllZero(&info.m_Link.m_Settings, sizeof(EFFECT_SETTINGS)));
    EXPECT_TRUE(TogglesOf(info) == before);
}

TEST_F(EndpointInfoTest, EmptyGetFailsWithoutRecordingAnything) {
    for (ULONG ulVersion : {1u, 2u}) {
        SCOPED_TRACE(ulVersion);
        driver.ulVersion = ulVersion;
        // The driver is shared by both rounds, so the full reply is restored for the first read
        // after the round before set it to 0.
        driver.cbGetReturned = ~0u;
        CEndpointInfo info;
        EXPECT_EQ(OpenAndRead(info), S_OK);
        const Toggles before = TogglesOf(info);
        Fill(info.m_Link.m_Settings, 0x5A);
        driver.cbGetReturned = 0;
        EXPECT_EQ(info.GetDefaultDevEndpStringId(), E_FAIL);
        // The driver reported success with zero bytes. The read fails, but there is no driver
        // error to record.
        EXPECT_EQ(info.m_Link.m_bError, FALSE);
        EXPECT_TRUE(TogglesOf(info) == before);
        EFFECT_SETTINGS expected;
        // The plain read leaves the record as it was; the endpoint read has cleared it.
        Fill(expected, ulVersion == 2 ? 0x00 : 0x5A);
        EXPECT_EQ(memcmp(&info.m_Link.m_Settings, &expected, sizeof(expected)), 0);
    }
}

TEST_F(EndpointInfoTest, ShortPlainReplyKeepsTheTail) {
    // Within one driver state: the same version and device as a read before.
    CEndpointInfo info;
    ASSERT_EQ(OpenAndRead(info), S_OK);
    Fill(info.m_Link.m_Settings, 0x5A);
    driver.cbGetReturned = 40;
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
    // A short reply is accepted: bytes 0 to 39 come from the driver, and from byte 40 on the
    // earlier content stays.
    EXPECT_EQ(memcmp(&info.m_Link.m_Settings, &driver.record, 40), 0);
    const BYTE* pb = reinterpret_cast<const BYTE*>(&info.m_Link.m_Settings);
    for (int i = 40; i < EFFECT_SETTINGS_SIZE; ++i) {
        ASSERT_EQ(pb[i], 0x5A) << "byte " << i;
    }
}

TEST_F(EndpointInfoTest, VersionChangesBetweenReads) {
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);

    // A failed query keeps the version of the last good one: endpoint branch.
    driver.dwVersionError = ERROR_NOT_READY;
    os.ioctls.clear();
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
    EXPECT_EQ(info.m_Link.m_ulDriverVersion, 2u);
    EXPECT_EQ(driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS).size(), 1u);
    // The failed version query is recorded although the read as a whole succeeds with the kept
    // version.
    EXPECT_EQ(info.m_Link.m_dwLastError, DWORD(ERROR_NOT_READY));

    // Version 1 now: the plain branch, no ID, the last ID left alone.
    LPWSTR pwszId = info.szEndpStrId;
    driver.dwVersionError = 0;
    driver.ulVersion = 1;
    const int cCallsBefore = audio.cCoreAudioCalls;
    os.ioctls.clear();
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
    EXPECT_EQ(driver.Requests(IOCTL_GET_EFFECT_SETTINGS).size(), 1u);
    EXPECT_EQ(driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS).size(), 0u);
    EXPECT_STREQ(info.m_pwszDeviceId, L"");
    EXPECT_EQ(info.szEndpStrId, pwszId);
    // The plain branch needs no endpoint, so it makes no Core Audio call at all.
    EXPECT_EQ(audio.cCoreAudioCalls, cCallsBefore);
    // The first ID was freed when the second read replaced it; the plain read freed none, so the
    // second is still held.
    EXPECT_EQ(audio.cIdsFreed, 1);
    EXPECT_EQ(audio.liveIds.count(info.szEndpStrId), 1u);
}

TEST_F(EndpointInfoTest, PlainVersionsUseThePlainPair) {
    // Only exactly 2 selects the endpoint request. 3 and 0xFFFFFFFF take the plain one, so the
    // test is for equality and not for "2 or later".
    for (ULONG ulVersion : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ulVersion);
        driver.ulVersion = ulVersion;
        os.ioctls.clear();
        CEndpointInfo info;
        EXPECT_EQ(OpenAndRead(info), S_OK);
        EXPECT_EQ(driver.Requests(IOCTL_GET_EFFECT_SETTINGS).size(), 1u);
        EXPECT_STREQ(info.m_pwszDeviceId, L"");
    }
}

TEST_F(EndpointInfoTest, WithoutEnumeratorTheEmptyIdIsAsked) {
    // Must be set before info is constructed, as the constructor is what creates the enumerator.
    audio.hrCreate = REGDB_E_CLASSNOTREG;
    driver.ulVersion = 2;
    CEndpointInfo info;
    const int cCallsAfterConstruction = audio.cCoreAudioCalls;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    EXPECT_EQ(audio.cCoreAudioCalls, cCallsAfterConstruction);
    EXPECT_EQ(audio.cIdsHandedOut, 0);
    EXPECT_STREQ(info.m_pwszDeviceId, L"");
    const auto gets = driver.Requests(IOCTL_GET_ENDPOINT_SETTINGS);
    ASSERT_EQ(gets.size(), 1u);
    // With neither a new nor an earlier ID the request still goes out, with an input block of
    // zeroes.
    EXPECT_TRUE(IsAllZero(gets[0].input.data(), gets[0].input.size()));
}

TEST_F(EndpointInfoTest, NoDeviceOpenSendsNothing) {
    driver.ulVersion = 2;
    CEndpointInfo info;
    EXPECT_EQ(OpenAndRead(info), S_OK);
    // The link closes; the next read still looks up the endpoint.
    os.pathErrors.clear();
    os.platformMembers.clear();
    EXPECT_FALSE(info.m_Link.Open());
    os.ioctls.clear();
    const int cIdsBefore = audio.cIdsHandedOut;
    // No version can be asked without a device, so version 2 from the first read still holds and
    // the endpoint branch runs. It looks up a new ID and clears the record before the request
    // fails.
    EXPECT_EQ(info.GetDefaultDevEndpStringId(), E_FAIL);
    EXPECT_EQ(audio.cIdsHandedOut, cIdsBefore + 1);
    EXPECT_TRUE(IsAllZero(&info.m_Link.m_Settings, sizeof(EFFECT_SETTINGS)));
    EXPECT_TRUE(os.ioctls.empty());
    EXPECT_EQ(info.m_Link.m_bError, FALSE);
}
