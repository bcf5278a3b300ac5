/*
 * Creates the annotation service, has it name one window and releases it, all in one call; the
 * calling thread must have joined COM before.
 */
#include "AccessibleName.h"

#include "AccPropIds.h"

decltype(&::CoCreateInstance) g_pfnCreateAnnotationService = ::CoCreateInstance;

HRESULT SetAccessibleName(HWND hControl, LPCWSTR pszName) {
    IAccPropServices* pServices = nullptr;
    HRESULT hr =
        g_pfnCreateAnnotationService(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     kIidAccPropServices, reinterpret_cast<void**>(&pServices));
    if (FAILED(hr) || pServices == nullptr) {
        // S_OK with a null pointer becomes E_POINTER, so the caller does not read success when
        // there was no service.
        return FAILED(hr) ? hr : E_POINTER;
    }
    // The annotation stays with the window after the service is released.
    hr = pServices->SetHwndPropStr(hControl, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                   kPropIdAccName, pszName);
    pServices->Release();
    return hr;
}
