// The settings window's dialog procedure.
#pragma once

#include <windows.h>

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Where a window of cx by cy pixels goes to sit in the middle of a cxScreen
// by cyScreen primary screen. The screen metrics count by their low 16 bits;
// nothing is clamped, so a window larger than the screen gets a negative x or y.
POINT CentredPosition(int cxScreen, int cyScreen, int cx, int cy);
