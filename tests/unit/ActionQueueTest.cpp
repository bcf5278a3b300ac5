/*
 * Checks how CActionQueue turns queued settings actions into sets to send. Add stores an action
 * with the number of the driver state it belongs to, and TakeSet, given the current number, takes
 * the oldest set and splits it into actions to send and actions to drop. The helpers reduce both
 * the expected actions and the taken arrays to (target, value) pairs, so one comparison covers
 * content and order.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>
#include "ActionQueue.h"

namespace {

SettingsAction Level(LONG lLevel) {
    return SettingsAction{SettingsTarget::BassBoost, lLevel};
}
SettingsAction NaturalBass(LONG lOn) {
    return SettingsAction{SettingsTarget::NaturalBass, lOn};
}

// Actions as (target, value) pairs, for comparing.
using Actions = std::vector<std::pair<int, LONG>>;
Actions Of(std::initializer_list<SettingsAction> actions) {
    Actions pairs;
    for (const SettingsAction& action : actions) {
        pairs.emplace_back(static_cast<int>(action.target), action.lValue);
    }
    return pairs;
}
// Reads only the first cActions entries, so whatever else the fixed arrays of a QueuedSet hold
// does not enter the comparison.
Actions Of(const SettingsAction* pActions, int cActions) {
    Actions pairs;
    for (int k = 0; k < cActions; ++k) {
        pairs.emplace_back(static_cast<int>(pActions[k].target), pActions[k].lValue);
    }
    return pairs;
}
Actions Sent(const QueuedSet& set) {
    return Of(set.aSend, set.cSend);
}
Actions Dropped(const QueuedSet& set) {
    return Of(set.aDropped, set.cDropped);
}

} // namespace

TEST(ActionQueue, EachActionIsASetInOrderAndOnlyTheCurrentStatesGoOut) {
    CActionQueue queue;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.Add(Level(2), 7));
    EXPECT_TRUE(queue.Add(NaturalBass(1), 6));
    // Same target as the first action, yet it is not merged with it: below the bound both levels
    // come out, 2 and later 5.
    EXPECT_TRUE(queue.Add(Level(5), 7));
    EXPECT_TRUE(queue.Waits(SettingsTarget::BassBoost));
    EXPECT_TRUE(queue.Waits(SettingsTarget::NaturalBass));
    EXPECT_FALSE(queue.Waits(SettingsTarget::Sse));

    QueuedSet set;
    ASSERT_TRUE(queue.TakeSet(7, &set));
    EXPECT_EQ(Sent(set), Of({Level(2)}));
    EXPECT_EQ(Dropped(set), Of({}));
    ASSERT_TRUE(queue.TakeSet(7, &set));
    // TakeSet still returned true here: the result says that a set was taken, not that it holds
    // something to send. NaturalBass(1) was added under 6 and is taken under 7.
    EXPECT_EQ(Sent(set), Of({})) << "an action of another driver state was handed over to go out";
    EXPECT_EQ(Dropped(set), Of({NaturalBass(1)}));
    EXPECT_FALSE(queue.Waits(SettingsTarget::NaturalBass));
    ASSERT_TRUE(queue.TakeSet(7, &set));
    EXPECT_EQ(Sent(set), Of({Level(5)}));
    EXPECT_FALSE(queue.TakeSet(7, &set));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.Waits(SettingsTarget::BassBoost));
}

// Past the bound every later action joins one closing set, which carries
// each target's last value and follows the queue; of it, only the current
// driver state's actions go out.
TEST(ActionQueue, PastTheBoundOneClosingSetCarriesEachTargetsLastValue) {
    CActionQueue queue;
    for (int i = 0; i < CActionQueue::kBound; ++i) {
        ASSERT_TRUE(queue.Add(Level(i % 7), 1));
    }
    EXPECT_TRUE(queue.Add(NaturalBass(1), 1)) << "the closing set is a set more";
    EXPECT_FALSE(queue.Add(Level(4), 1));
    EXPECT_FALSE(queue.Add(NaturalBass(0), 1));
    // Replaces Level(4) in the closing set together with its driver state, so the level now
    // belongs to state 2.
    EXPECT_FALSE(queue.Add(Level(6), 2));
    EXPECT_FALSE(queue.Add(SettingsAction{SettingsTarget::Headphone, 1}, 1));

    QueuedSet set;
    for (int i = 0; i < CActionQueue::kBound; ++i) {
        ASSERT_TRUE(queue.TakeSet(1, &set));
        ASSERT_EQ(Sent(set), Of({Level(i % 7)}));
    }
    EXPECT_TRUE(queue.Waits(SettingsTarget::BassBoost)) << "the closing set's level waits";
    ASSERT_TRUE(queue.TakeSet(1, &set));
    // NaturalBass(0) has replaced NaturalBass(1). Headphone comes first although it was added
    // last, so the closing set does not keep the order of adding.
    EXPECT_EQ(Sent(set), Of({SettingsAction{SettingsTarget::Headphone, 1}, NaturalBass(0)}));
    EXPECT_EQ(Dropped(set), Of({Level(6)}));
    EXPECT_FALSE(queue.TakeSet(1, &set));
    for (SettingsTarget target :
         {SettingsTarget::Headphone, SettingsTarget::NaturalBass, SettingsTarget::BassBoost}) {
        EXPECT_FALSE(queue.Waits(target));
    }

    // Emptied, it is a queue again.
    EXPECT_TRUE(queue.Add(Level(3), 1));
    ASSERT_TRUE(queue.TakeSet(1, &set));
    EXPECT_EQ(Sent(set), Of({Level(3)}));
}
