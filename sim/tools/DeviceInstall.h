// Registers the stand-in's root-enumerated devices, which make the PnP
// manager call the driver's AddDevice when its service starts.
#pragma once

#include <windows.h>

// Registers SIM_DEVICE_CONTROL_INSTANCE and SIM_DEVICE_PLATFORM_INSTANCE
// with their hardware IDs and SIM_SERVICE_NAME as their service. Devices
// that exist already are brought up to date. *pbCreated tells whether a
// device was new, in which case a running service has to be restarted to
// see it. Returns 0 or the Win32 error of the step that failed, and names
// that step in *ppszStep.
DWORD InstallSimDevices(bool* pbCreated, const char** ppszStep);

// Removes both devices; devices that do not exist are not an error.
DWORD RemoveSimDevices(const char** ppszStep);
