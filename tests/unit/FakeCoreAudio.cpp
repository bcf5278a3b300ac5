/*
 * Puts one in-process enumerator, collection and device behind the two g_SettingsOs entries for
 * COM creation and task-memory frees. The hooks are static functions with no object argument, so
 * the constructor publishes itself in s_pCurrent and one fake can be current at a time; the
 * destructor puts the real table back. A caller goes from CoCreateInstance to the enumerator, then
 * to the collection or the device, and from the device to an ID string, with the hr fields
 * deciding where that path fails.
 */
#include "FakeCoreAudio.h"

FakeCoreAudio* FakeCoreAudio::s_pCurrent = nullptr;

namespace {

// A COM object whose references are counted but whose memory outlives them,
// so a test can still ask how many references are left.
template <class Interface>
class Counted : public Interface {
public:
    // Starts at 0, since the objects are members of Impl and not born with a reference: the method
    // that hands one out calls AddRef, and a caller that releases what it got brings the count
    // back to 0. One release too many shows as -1.
    LONG cRefs = 0;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++cRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--cRefs); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

// Counts a creation or a call made from a thread that has not joined the
// multithreaded apartment itself.
void NoteApartment(FakeCoreAudio& owner) {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // A thread that never initialised COM can still report APTTYPE_MTA while another thread keeps
    // that apartment alive. The qualifier is then the implicit one, so the type alone would not
    // tell the two apart.
    if (CoGetApartmentType(&type, &qualifier) != S_OK || type != APTTYPE_MTA ||
        qualifier != APTTYPEQUALIFIER_NONE) {
        ++owner.cCallsOutsideTheMta;
    }
}

} // namespace

struct FakeCoreAudio::Impl {
    class Device : public Counted<IMMDevice> {
    public:
        FakeCoreAudio* pOwner = nullptr;
        HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void**) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppwszId) override {
            ++pOwner->cCoreAudioCalls;
            NoteApartment(*pOwner);
            *ppwszId = nullptr;
            // Any code but S_OK stops here, success codes included, with a null string and nothing
            // counted as handed out.
            if (pOwner->hrGetId != S_OK) {
                return pOwner->hrGetId;
            }
            // The NUL is copied too: the default ID has 55 characters, so 56 * 2 = 112 bytes.
            const size_t cb = (pOwner->id.size() + 1) * sizeof(WCHAR);
            auto* pwsz = static_cast<LPWSTR>(::CoTaskMemAlloc(cb));
            memcpy(pwsz, pOwner->id.c_str(), cb);
            ++pOwner->cIdsHandedOut;
            pOwner->liveIds.insert(pwsz);
            *ppwszId = pwsz;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }
    };

    class Collection : public Counted<IMMDeviceCollection> {
    public:
        HRESULT STDMETHODCALLTYPE GetCount(UINT* pc) override {
            *pc = 1;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Item(UINT, IMMDevice**) override { return E_NOTIMPL; }
    };

    class Enumerator : public Counted<IMMDeviceEnumerator> {
    public:
        Impl* pImpl = nullptr;
        FakeCoreAudio* pOwner = nullptr;
        HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD dwState,
                                                     IMMDeviceCollection** ppCollection) override {
            ++pOwner->cCoreAudioCalls;
            NoteApartment(*pOwner);
            *ppCollection = nullptr;
            if (FAILED(pOwner->hrEnumerate) || flow != eRender || dwState != DEVICE_STATE_ACTIVE) {
                return FAILED(pOwner->hrEnumerate) ? pOwner->hrEnumerate : E_INVALIDARG;
            }
            pImpl->collection.AddRef();
            *ppCollection = &pImpl->collection;
            // Not a plain S_OK: a success code such as S_FALSE reaches the caller together with
            // the collection.
            return pOwner->hrEnumerate;
        }
        HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                          IMMDevice** ppDevice) override {
            ++pOwner->cCoreAudioCalls;
            NoteApartment(*pOwner);
            if (flow != eRender || role != eMultimedia) {
                return E_INVALIDARG;
            }
            if (pOwner->bNoDefault) {
                return E_NOTFOUND;
            }
            pImpl->device.AddRef();
            *ppDevice = &pImpl->device;
            // The device goes out with a reference even when hrDefault is a failure, so
            // DevicesAlive shows whether the caller released it.
            return pOwner->hrDefault;
        }
        HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE
        RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE
        UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
            return E_NOTIMPL;
        }
    };

    Enumerator enumerator;
    Collection collection;
    Device device;
};

FakeCoreAudio::FakeCoreAudio() : m_pImpl(new Impl) {
    m_pImpl->enumerator.pImpl = m_pImpl;
    m_pImpl->enumerator.pOwner = this;
    m_pImpl->device.pOwner = this;
    s_pCurrent = this;
    g_SettingsOs.CoCreateInstance = CoCreateInstance;
    g_SettingsOs.CoTaskMemFree = CoTaskMemFree;
}

FakeCoreAudio::~FakeCoreAudio() {
    g_SettingsOs = kRealSettingsOs;
    s_pCurrent = nullptr;
    // Strings the program did not free go back to the real allocator. Without the :: the name
    // would mean the hook, which needs s_pCurrent and erases from the set being walked.
    for (const void* p : liveIds) {
        ::CoTaskMemFree(const_cast<void*>(p));
    }
    // The COM objects go whatever their counts say, so pointers to them must be out of use by now.
    delete m_pImpl;
}

LONG FakeCoreAudio::RefsOfEnumerator() const {
    return m_pImpl->enumerator.cRefs;
}
LONG FakeCoreAudio::RefsOfCollection() const {
    return m_pImpl->collection.cRefs;
}
LONG FakeCoreAudio::DevicesAlive() const {
    return m_pImpl->device.cRefs;
}

HRESULT WINAPI FakeCoreAudio::CoCreateInstance(REFCLSID clsid, LPUNKNOWN pOuter, DWORD dwContext,
                                               REFIID iid, LPVOID* ppv) {
    FakeCoreAudio& self = *s_pCurrent;
    ++self.cCreates;
    NoteApartment(self);
    *ppv = nullptr;
    if (clsid != __uuidof(MMDeviceEnumerator) || iid != __uuidof(IMMDeviceEnumerator) ||
        pOuter != nullptr || dwContext != CLSCTX_ALL) {
        return E_INVALIDARG;
    }
    if (FAILED(self.hrCreate)) {
        return self.hrCreate;
    }
    self.m_pImpl->enumerator.AddRef();
    *ppv = static_cast<IMMDeviceEnumerator*>(&self.m_pImpl->enumerator);
    return S_OK;
}

void WINAPI FakeCoreAudio::CoTaskMemFree(LPVOID p) {
    FakeCoreAudio& self = *s_pCurrent;
    // A null or foreign pointer, or one already freed and not handed out again, is counted and
    // goes no further.
    if (self.liveIds.erase(p) == 0) {
        ++self.cStrayFrees;
        return;
    }
    ++self.cIdsFreed;
    ::CoTaskMemFree(p);
}
