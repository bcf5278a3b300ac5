// Brings the settings window into line with the driver: tier logo, the
// spatial checkbox's label and mode by the headphone jack, the ticks, the
// Bass Boost slider and its value text. It only reads from the driver.
#pragma once

#include <windows.h>
#include "EndpointInfo.h"

// 1 when the controls now show the driver's settings; 0 when a step failed
// and the setting controls were greyed.
int UpdateSettingsView(CEndpointInfo* pInfo, HWND hDlg);
