#include "AccessibleName.h"

#include <oleacc.h>

decltype(&::CoCreateInstance) g_pfnCreateAnnotationService = ::CoCreateInstance;

namespace {

// Our own definitions: mingw-w64's liboleacc.a carries a wrong IID for
// IAccessible, so none of its identifiers is linked.
const CLSID kClsidAccPropServices = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
const IID kIidAccPropServices = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
const MSAAPROPID kPropIdAccName = {
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

} // namespace

HRESULT SetAccessibleName(HWND hControl, LPCWSTR pszName) {
    IAccPropServices* pServices = nullptr;
    HRESULT hr =
        g_pfnCreateAnnotationService(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     kIidAccPropServices, reinterpret_cast<void**>(&pServices));
    if (FAILED(hr) || pServices == nullptr) {
        return FAILED(hr) ? hr : E_POINTER;
    }
    // The annotation stays with the window after the service is released.
    hr = pServices->SetHwndPropStr(hControl, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                   kPropIdAccName, pszName);
    pServices->Release();
    return hr;
}
