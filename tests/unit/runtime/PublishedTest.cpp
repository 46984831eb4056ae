/*
 * Covers how changes to a Published value reach others. A ChangeSignal, which several properties
 * can share, fires before the new value is in place, while a property's own subscribers are called
 * after it and are handed the value. CoalescedFlush gathers the signals of one turn into a single
 * later callback, and Generation tells the latest run from earlier ones.
 */
#include "runtime/Published.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Generation.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

TEST(PublishedTest, AnnouncesEveryAssignmentBeforeTheValueChanges)
{
    ChangeSignal changed;
    Published<std::string> notice{changed, "old"};
    std::vector<std::string> seenBefore;
    // Reading the property inside the callback gives the value about to be replaced, so the last
    // entry is "new" and not "new!".
    changed.connect([&] { seenBefore.push_back(notice.get()); });

    notice = "new";
    notice = "new"; // equal values are announced too
    notice.modify([](std::string& value) { value += "!"; });

    EXPECT_EQ(seenBefore, (std::vector<std::string>{"old", "new", "new"}));
    EXPECT_EQ(notice.get(), "new!");
}

TEST(PublishedTest, ASubscriberHearsTheCurrentValueThenEveryAssignmentAfterItChanged)
{
    ChangeSignal changed;
    Published<std::string> notice{changed, "old"};
    std::vector<std::string> heard;
    auto subscription = notice.subscribe([&](const std::string& value) { heard.push_back(value); });

    notice = "new";
    notice = "new";
    notice.modify([](std::string& value) { value += "!"; });
    // From here the subscriber is silent; the first "old" it heard came from subscribing, not from
    // an assignment.
    subscription.reset();
    notice = "unheard";

    EXPECT_EQ(heard, (std::vector<std::string>{"old", "new", "new", "new!"}));
}

TEST(PublishedTest, SubscriptionsMayEndWhileBeingToldOrOutliveTheProperty)
{
    ChangeSignal changed;
    Subscription outliving;
    int calls = 0;
    {
        Published<int> value{changed, 0};
        Subscription self;
        // Subscribing itself makes call 1, before self has been assigned. The assignment of 1
        // makes call 2, which resets self, so the assignment of 2 leaves the count at 2.
        self = value.subscribe([&](int) {
            ++calls;
            if (calls == 2)
                self.reset(); // ends itself from inside the announcement
        });
        outliving = value.subscribe([](int) {});
        value = 1;
        value = 2;
        EXPECT_EQ(calls, 2);
    }
    outliving.reset(); // the property is gone: nothing to do, nothing touched
    auto signalGone = std::make_unique<ChangeSignal>();
    auto ownerSubscription = signalGone->subscribe([] {});
    signalGone.reset();
    ownerSubscription.reset();
}

TEST(PublishedTest, CoalescesOneTurnOfChangesIntoOneFlush)
{
    ManualExecutor ui;
    ChangeSignal changed;
    Published<int> a{changed};
    Published<int> b{changed};
    std::vector<int> flushes;
    // The values are read when the flush runs, not when it is requested, which matters because the
    // signal comes before the change. The first turn gives 3 * 10 + 2 = 32, the second 3 * 10 + 4
    // = 34.
    CoalescedFlush push{ui.executor(), [&] { flushes.push_back(a.get() * 10 + b.get()); }};
    changed.connect([&] { push.request(); });

    a = 1;
    b = 2;
    a = 3;
    ui.runUntilIdle();
    b = 4;
    ui.runUntilIdle();
    EXPECT_EQ(flushes, (std::vector<int>{32, 34}));
}

TEST(GenerationTest, OnlyTheLatestRunIsCurrent)
{
    Generation generation;
    const auto first = generation.next();
    EXPECT_TRUE(generation.isCurrent(first));
    const auto second = generation.next();
    EXPECT_FALSE(generation.isCurrent(first));
    EXPECT_TRUE(generation.isCurrent(second));
}

} // namespace
} // namespace velmora
