// The driver traffic of one refresh without the program: the floor that the
// refresh and start-up figures are read against.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include "DriverInterface.h"

class CBareDriver {
public:
    CBareDriver() = default;
    ~CBareDriver();
    CBareDriver(const CBareDriver&) = delete;
    CBareDriver& operator=(const CBareDriver&) = delete;

    // The capability class enumerated and its first member opened, the flags
    // asked, that device closed, the control device reopened, the version
    // and the record read. False when any of it failed.
    bool Refresh();

    EFFECT_SETTINGS m_Settings = {};

private:
    HANDLE m_hControl = INVALID_HANDLE_VALUE;
};
