// The write side: a user's change of a control becomes a change of the
// controller's toggle and record words, and the whole record goes to the
// driver at once.
#pragma once

#include <windows.h>
#include "EndpointInfo.h"

// The handlers the dialog calls (UI thread only). Each files the control's
// new state and applies it now, or right after a refresh in progress.
int OnSpatialClicked(CEndpointInfo* pInfo, HWND hDlg);
int OnNaturalBassClicked(CEndpointInfo* pInfo, HWND hDlg);
void OnBassBoostScroll(CEndpointInfo* pInfo, int iLevel);

// Applies the filed actions if no refresh holds the controller; the dialog
// calls it again on WM_APP_RUN_PENDING. After a refresh has run in between,
// the controls showed the driver's older state, so bShowChoice sets them back
// to what the user chose.
void RunPendingActions(CEndpointInfo* pInfo, HWND hDlg, bool bShowChoice);
