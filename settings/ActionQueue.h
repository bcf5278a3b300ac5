// The user's actions that wait to go out, in order (UI thread only; it has
// no window and no thread of its own). ActionQueue.cpp states its rules.
#pragma once

#include <windows.h>
#include "SettingsAction.h"

// One set to go out, as the queue hands it over: the actions whose words it
// carries, and those of the same set that were made on another driver state
// than the current one, which must not go out.
struct QueuedSet {
    SettingsAction aSend[kSettingsTargets];
    int cSend = 0;
    SettingsAction aDropped[kSettingsTargets];
    int cDropped = 0;
};

class CActionQueue {
public:
    // A drag of several seconds during a slow refresh fits many times over.
    static constexpr int kBound = 1024;

    CActionQueue();
    CActionQueue(const CActionQueue&) = delete;
    CActionQueue& operator=(const CActionQueue&) = delete;

    // Files an action made on driver state ulGeneration. True when it is a
    // set more to go out; false when it joins the closing set past the bound.
    bool Add(const SettingsAction& action, ULONG ulGeneration);
    // Hands over the next set, split by the current driver state; false
    // when nothing waits.
    bool TakeSet(ULONG ulCurrentGeneration, QueuedSet* pSet);
    bool IsEmpty() const { return m_cQueued == 0 && !m_bOverflow; }
    // Whether an action on the target waits.
    bool Waits(SettingsTarget target) const { return m_acWaiting[static_cast<int>(target)] != 0; }

private:
    SettingsAction m_aQueue[kBound];
    ULONG m_aulGeneration[kBound];
    int m_iHead;
    int m_cQueued;
    // Past the bound: each target's latest value and its driver state.
    bool m_bOverflow;
    bool m_abOverflowed[kSettingsTargets];
    LONG m_alOverflow[kSettingsTargets];
    ULONG m_aulOverflowGeneration[kSettingsTargets];
    // Per target: the actions waiting, the closing set's counting once.
    int m_acWaiting[kSettingsTargets];
};
