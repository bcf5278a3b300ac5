#include "SettingsOs.h"

const SettingsOs kRealSettingsOs = {
    ::CoCreateInstance,
    ::CoTaskMemFree,
    ::GetModuleHandleA,
};

SettingsOs g_SettingsOs = kRealSettingsOs;
