// The handlers the dialog procedure calls for the user's changes (UI thread
// only). Each action is sent now, or right after the refresh in progress
// (SettingsGate.cpp).
#pragma once

#include <windows.h>

class CEndpointInfo;

int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg);
int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg);
void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel);
// A move of the user's gesture on the slider (a key, a press on the channel,
// a drag) marks the slider as the user's until the gesture ends; bTracking
// is FALSE for its end-track.
void OnBassBoostTracking(CEndpointInfo* pInfo, BOOL bTracking);
// A gesture under way on the slider ends with no end-track (the slider lost
// the focus or the mouse, or a move came that none follows): its level is
// sent once, as its end-track would have.
void OnBassBoostLetGo(CEndpointInfo* pInfo, int iLevel);
