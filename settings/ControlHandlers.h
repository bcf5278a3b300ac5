// The handlers the dialog procedure calls for the user's changes (UI thread
// only). Each action is sent now, or right after the refresh in progress
// (SettingsGate.cpp).
#pragma once

#include <windows.h>
#include "SliderGesture.h"

class CEndpointInfo;

int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg);
int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg);
// The slider's level to the driver; a move of a gesture goes with its hold,
// and belongs to the driver state the gesture began on.
void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel, const SliderHold& hold = SliderHold());
