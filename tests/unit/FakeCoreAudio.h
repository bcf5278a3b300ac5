// A Core Audio device enumerator of the tests' own, behind SettingsOs: it can
// fail where a real machine rarely does, and counts the ID strings it hands
// out and that the program frees.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <set>
#include <string>
#include "SettingsOs.h"

class FakeCoreAudio {
public:
    FakeCoreAudio();
    ~FakeCoreAudio();

    // Inputs
    HRESULT hrCreate = S_OK;
    HRESULT hrEnumerate = S_OK;
    HRESULT hrDefault = S_OK; // what GetDefaultAudioEndpoint answers
    bool bNoDefault = false;  // it answers with no device
    HRESULT hrGetId = S_OK;
    std::wstring id = L"{0.0.0.00000000}.{3c8f0a1e-5d2b-4f7e-9a61-0b7c2d4e8f10}";

    // What happened
    int cCreates = 0;
    int cCoreAudioCalls = 0; // every method the program called
    // Creations and calls from a thread that had not joined the
    // multithreaded apartment itself, where the objects are to live.
    int cCallsOutsideTheMta = 0;
    int cIdsHandedOut = 0;
    int cIdsFreed = 0;
    int cStrayFrees = 0;           // frees of pointers never handed out
    std::set<const void*> liveIds; // handed out, not yet freed
    LONG RefsOfEnumerator() const;
    LONG RefsOfCollection() const;
    LONG DevicesAlive() const;

    struct Impl;

private:
    static FakeCoreAudio* s_pCurrent;
    static HRESULT WINAPI CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    static void WINAPI CoTaskMemFree(LPVOID);
    Impl* m_pImpl;
};
