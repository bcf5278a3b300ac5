// The polling thread that keeps the window in step with the driver,
// headphones being plugged in or pulled out above all.
#pragma once

#include <windows.h>
#include <atomic>

// 0 while the polling thread is to go on. Read from memory at every check.
extern std::atomic<LONG> g_bStopJackSense;
static_assert(sizeof(g_bStopJackSense) == 4, "a 32-bit flag");

// The pause between two refreshes. Only tests shorten it.
extern DWORD g_dwJackSensePauseMs;

// How the thread sleeps: the pause, and the short steps while the user's
// actions go out before a refresh. Only tests replace it.
extern decltype(&::Sleep) g_pfnJackSenseSleep;

// _beginthreadex start routine; the argument is the controller.
unsigned __stdcall InitHeadphoneJackSenseThreadProc(void* pArg);
