// The handlers the dialog procedure calls for the user's changes (UI thread
// only). Each action is sent now, or right after the refresh in progress
// (SettingsGate.cpp).
#pragma once

#include <windows.h>

class CEndpointInfo;

int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg);
int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg);
void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel);
// A slider notification other than the thumb-track that moves the thumb
// (a key, a click on the channel, a drag) marks the slider as the user's
// until its end-track; bTracking is FALSE for that end-track.
void OnBassBoostTracking(CEndpointInfo* pInfo, BOOL bTracking);
