// The floor of the start-up figure: the work start-up must do before its
// first refresh is seen, done plainly, with the program's own resources
// (its dialog template and its manifest, which asks for version 6 of the
// common controls) and the same compiler, runtime and linking. The common
// controls registered, the dialog created (its slider named through the
// annotation service, in COM's multithreaded apartment) and shown, the Core
// Audio enumerator and its render
// endpoints, the bare driver requests of one refresh and the level they
// read shown, then a polling thread with the default stack and the message
// loop. The refresh's own window work (logo, label, ticks, slider) is not
// here: that is the program's to spend.
#include <windows.h>
#include <commctrl.h>
#include <mmdeviceapi.h>
#include <oleacc.h>
#include <process.h>
#include <stdlib.h>

#include "AccPropIds.h"
#include "BareRefresh.h"
#include "FloorDialog.h"
#include "resource.h"

namespace {

// Kept until the process ends, as the program keeps its controller.
IMMDeviceEnumerator* g_pEnumerator = nullptr;
IMMDeviceCollection* g_pCollection = nullptr;
CBareDriver g_bare;

unsigned __stdcall PollThreadProc(void*) {
    for (;;) {
        Sleep(500);
        g_bare.Refresh();
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    HWND hDlg =
        CreateDialogParamA(hInstance, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, FloorDlgProc, 0);
    if (hDlg == nullptr) {
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IAccPropServices* pServices = nullptr;
    if (SUCCEEDED(CoCreateInstance(kClsidAccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                   kIidAccPropServices, reinterpret_cast<void**>(&pServices)))) {
        pServices->SetHwndPropStr(GetDlgItem(hDlg, IDC_BASS_BOOST),
                                  static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kPropIdAccName,
                                  L"Bass Boost");
        pServices->Release();
    }
    ShowWindow(hDlg, SW_SHOWNORMAL);
    UpdateWindow(hDlg);

    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&g_pEnumerator)))) {
        g_pEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &g_pCollection);
    }
    // No text when the driver did not answer: the launcher then sees no
    // refresh and reports it.
    if (g_bare.Refresh()) {
        char szLevel[12];
        _itoa_s(static_cast<int>(g_bare.m_Settings.ulBassBoostLevel), szLevel, sizeof(szLevel), 10);
        SetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szLevel);
        unsigned uThreadId = 0;
        CloseHandle(reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, PollThreadProc, nullptr, 0, &uThreadId)));
    }

    return RunFloorLoop(hDlg);
}
