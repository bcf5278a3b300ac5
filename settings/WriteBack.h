// The write side: a user's change of a control becomes a change of the
// controller's toggle and record words, and the whole record goes to the
// driver at once.
#pragma once

#include <windows.h>
#include "EndpointInfo.h"

// The handlers the dialog calls (UI thread only). Each action is sent now,
// or right after the refresh in progress (SettingsGate.cpp).
int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg);
int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg);
void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel);

// Sets the toggle and the record words of one action and sends the record;
// the gate calls it while it keeps refreshes out.
void ApplyAction(CEndpointInfo* pInfo, const SettingsAction& action);
