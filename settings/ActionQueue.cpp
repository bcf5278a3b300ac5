// What waits to go out, and in which sets. The rules:
//
// 1. Every action filed is one set, in the order filed, each carrying the
//    record as it stands after that action and every one before it.
// 2. Past kBound waiting actions, the rest are merged into one closing set
//    that follows the queue: each target's last value, so the record after
//    the user's last action. So every set carries a state the user
//    produced, and the last one the final state.
// 3. Each action keeps the driver state it was filed with. A set hands over
//    only the actions of the current driver state to go out; the others are
//    handed over as dropped, so that the caller can settle them.
#include "ActionQueue.h"

CActionQueue::CActionQueue()
    : m_aQueue(), m_aulGeneration(), m_iHead(0), m_cQueued(0), m_bOverflow(false), m_abOverflowed(),
      m_alOverflow(), m_aulOverflowGeneration(), m_acWaiting() {}

bool CActionQueue::Add(const SettingsAction& action, ULONG ulGeneration) {
    const int i = static_cast<int>(action.target);
    if (m_cQueued < kBound && !m_bOverflow) {
        const int iTail = (m_iHead + m_cQueued) % kBound;
        m_aQueue[iTail] = action;
        m_aulGeneration[iTail] = ulGeneration;
        ++m_cQueued;
        ++m_acWaiting[i];
        return true;
    }
    if (!m_abOverflowed[i]) {
        ++m_acWaiting[i];
    }
    m_abOverflowed[i] = true;
    m_alOverflow[i] = action.lValue;
    m_aulOverflowGeneration[i] = ulGeneration;
    const bool bNewSet = !m_bOverflow;
    m_bOverflow = true;
    return bNewSet;
}

bool CActionQueue::TakeSet(ULONG ulCurrentGeneration, QueuedSet* pSet) {
    *pSet = QueuedSet();
    auto handOver = [&](const SettingsAction& action, ULONG ulGeneration) {
        if (ulGeneration == ulCurrentGeneration) {
            pSet->aSend[pSet->cSend++] = action;
        } else {
            pSet->aDropped[pSet->cDropped++] = action;
        }
        --m_acWaiting[static_cast<int>(action.target)];
    };
    if (m_cQueued != 0) {
        handOver(m_aQueue[m_iHead], m_aulGeneration[m_iHead]);
        m_iHead = (m_iHead + 1) % kBound;
        --m_cQueued;
        return true;
    }
    if (!m_bOverflow) {
        return false;
    }
    for (int i = 0; i < kSettingsTargets; ++i) {
        if (m_abOverflowed[i]) {
            handOver(SettingsAction{static_cast<SettingsTarget>(i), m_alOverflow[i]},
                     m_aulOverflowGeneration[i]);
            m_abOverflowed[i] = false;
        }
    }
    m_bOverflow = false;
    return true;
}
