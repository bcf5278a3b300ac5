// A user's action on a setting, as the handlers make it and the queue, the
// window's view and the write-back take it.
#pragma once

#include <windows.h>

// What an action changes. A spatial click changes the speaker or the
// headphone words, by the mode whose tick the box showed.
enum class SettingsTarget { Sse, Headphone, NaturalBass, BassBoost, Count };

constexpr int kSettingsTargets = static_cast<int>(SettingsTarget::Count);

struct SettingsAction {
    SettingsTarget target;
    LONG lValue; // the box's new state (0 or 1), or the slider's level
};
