// The real settings dialog over a controller whose driver answers come from
// the test itself (its Answer), behind the fake system calls.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include "EndpointInfo.h"
#include "FakeCoreAudio.h"
#include "FakeDriverOs.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "TestDialog.h"

class AnsweredControllerTest : public ::testing::Test {
protected:
    FakeDriverOs os;
    FakeCoreAudio audio;
    CEndpointInfo info;
    HWND hDlg = nullptr;

    // One request on a device; the answer and its byte count, as the driver gives them.
    virtual BOOL Answer(const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                        DWORD* pcbReturned) = 0;

    void SetUp() override {
        g_SettingsOs.GetModuleHandleA = ProgramModules;
        // The control device on the first path, the capability device as the
        // one member of its class.
        os.pathErrors[VIRELO_CONTROL_PATH_1] = 0;
        os.platformMembers.resize(1);
        os.platformMembers[0].bOpens = true;
        os.onIoctl = [this](const FakeDriverOs::IoRequest& request, LPVOID pOutput,
                            DWORD* pcbReturned) { return Answer(request, pOutput, pcbReturned); };
        g_pEndpointInfo = &info;
        hDlg = CreateSettingsDialog(SettingsDlgProc);
        ASSERT_NE(hDlg, nullptr);
        info.m_hDlg = hDlg;
        g_bStopJackSense = 0;
    }

    void TearDown() override {
        g_pEndpointInfo = nullptr;
        DestroyWindow(hDlg);
        PumpMessages();
        g_bStopJackSense = 0;
        g_dwJackSensePauseMs = 500;
    }

private:
    // The exe runs as the program would: its own module answers for
    // "Tandrel64.exe", and no other name is loaded. Spares the slow search
    // that a name not loaded costs under Wine.
    static HMODULE WINAPI ProgramModules(LPCSTR pszName) {
        return pszName != nullptr && _stricmp(pszName, "Tandrel64.exe") == 0
                   ? ::GetModuleHandleA(nullptr)
                   : nullptr;
    }
};
