// A scripted audio driver behind FakeDriverOs: answers the six requests from
// its own state and keeps every request it got.
#pragma once

#include <string.h>
#include <vector>
#include "DriverInterface.h"
#include "FakeDriverOs.h"

// Hooks into a FakeDriverOs on construction and answers its requests from the public fields as
// they stand when a request arrives, so a test may change them between calls. The hook holds a
// pointer to this object: it must not be copied or moved, and no request may come after its end.
class FakeAudioDriver {
public:
    explicit FakeAudioDriver(FakeDriverOs& os) : m_os(os) {
        // The control device on the first path, the capability device as the
        // one member of its class.
        os.pathErrors[VIRELO_CONTROL_PATH_1] = 0;
        os.platformMembers.resize(1);
        os.platformMembers[0].bOpens = true;
        // Word i gets 0xA0000000 + i, so word 5 reads 0xA0000005 and a word that lands in the
        // wrong place is noticed. The loop must run before the named fields below are set, as it
        // would overwrite them.
        for (ULONG i = 0; i < 23; ++i) {
            reinterpret_cast<ULONG*>(&record)[i] = 0xA0000000 + i; // every word recognisable
        }
        record.ulPlatform = VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER;
        record.ulHeadphoneEnable = 0;
        record.ulHeadphoneCompanion1 = 0;
        record.ulHeadphoneCompanion2 = 0;
        record.ulSseEnable = 1;
        record.ulNaturalBassEnable = 0;
        record.ulBassBoostLevel = 3;
        record.ulHeadphoneJack = 0;
        for (int i = 0; i < ENDPOINT_TRAILER_SIZE; ++i) {
            abTrailer[i] = static_cast<BYTE>(0xE0 + i);
        }
        os.onIoctl = [this](const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                            DWORD* pcbReturned) { return Answer(request, pOutput, pcbReturned); };
    }

    // State
    ULONG ulVersion = 1;
    DWORD dwVersionError = 0; // non-zero: the version query fails so
    ULONG ulPlatformFlags = VIRELO_FLAG_HOME_THEATER;
    DWORD dwFlagsError = 0;
    // Source of both the plain and the endpoint reply. Set requests do not change it.
    EFFECT_SETTINGS record = {};
    BYTE abTrailer[ENDPOINT_TRAILER_SIZE] = {};
    // Any other value is reported as the reply length: 0 is a success without data, 40 delivers
    // only the first 40 bytes.
    DWORD cbGetReturned = ~0u; // ~0: the full size
    DWORD dwGetError = 0;
    DWORD dwSetError = 0;

    // Returns copies in the order of arrival. Clearing os.ioctls between steps limits the result
    // to later requests.
    std::vector<FakeDriverOs::IoRequest> Requests(DWORD dwCode) const {
        std::vector<FakeDriverOs::IoRequest> found;
        for (const auto& request : m_os.ioctls) {
            if (request.dwCode == dwCode) {
                found.push_back(request);
            }
        }
        return found;
    }
    // Counts refused sets too, since requests are found by code and not by result.
    size_t CountSets() const {
        return Requests(IOCTL_SET_EFFECT_SETTINGS).size() +
               Requests(IOCTL_SET_ENDPOINT_SETTINGS).size();
    }

private:
    // Mimics a failed DeviceIoControl: the reason goes into the thread's last error and the result
    // is FALSE.
    BOOL Fail(DWORD dwError) {
        SetLastError(dwError);
        return FALSE;
    }

    // A scripted error comes before the size check, so it is reported whatever buffer the caller
    // passed.
    BOOL Get(const void* pSource, DWORD cbSize, LPVOID pOutput, DWORD cbOutput,
             DWORD* pcbReturned) {
        if (dwGetError != 0) {
            return Fail(dwGetError);
        }
        if (cbOutput < cbSize) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        *pcbReturned = cbGetReturned == ~0u ? cbSize : cbGetReturned;
        // The copy is limited to cbSize, so a scripted length above the real size is reported as
        // it is but never reads past the source.
        memcpy(pOutput, pSource, *pcbReturned < cbSize ? *pcbReturned : cbSize);
        return TRUE;
    }

    BOOL Answer(const FakeDriverOs::IoRequest& request, LPVOID pOutput, DWORD* pcbReturned) {
        *pcbReturned = 0;
        switch (request.dwCode) {
        case IOCTL_GET_DRIVER_VERSION:
            if (dwVersionError != 0) {
                return Fail(dwVersionError);
            }
            *static_cast<ULONG*>(pOutput) = ulVersion;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_PLATFORM_FLAGS:
            if (dwFlagsError != 0) {
                return Fail(dwFlagsError);
            }
            *static_cast<ULONG*>(pOutput) = ulPlatformFlags;
            *pcbReturned = sizeof(ULONG);
            return TRUE;
        case IOCTL_GET_EFFECT_SETTINGS:
            return Get(&record, sizeof(record), pOutput, request.cbOutput, pcbReturned);
        case IOCTL_GET_ENDPOINT_SETTINGS: {
            // The endpoint ID block must have exactly its fixed size; a shorter or longer input is
            // refused.
            if (request.input.size() != ENDPOINT_ID_INPUT_SIZE) {
                return Fail(ERROR_INVALID_PARAMETER);
            }
            // Built anew for each request, so changes a test makes to record or abTrailer show in
            // the next reply.
            ENDPOINT_EFFECT_SETTINGS block = {};
            block.Settings = record;
            memcpy(block.abTrailer, abTrailer, sizeof(abTrailer));
            return Get(&block, sizeof(block), pOutput, request.cbOutput, pcbReturned);
        }
        case IOCTL_SET_EFFECT_SETTINGS:
        case IOCTL_SET_ENDPOINT_SETTINGS:
            // An accepted set only returns success, with zero bytes returned. What was sent can be
            // read through Requests.
            if (dwSetError != 0) {
                return Fail(dwSetError);
            }
            return TRUE;
        default:
            return Fail(ERROR_INVALID_FUNCTION);
        }
    }

    // Not owned: the FakeDriverOs must outlive this object.
    FakeDriverOs& m_os;
};
