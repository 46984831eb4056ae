/*
 * Describes a store that holds the latest text record and a cache of looked-up words for one
 * account at a time. switchAccount sets the account and drops both, clear drops both but leaves
 * the account, and receive replaces the record without touching the cache.
 */
#include "voice/SessionTextStore.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Records made here share one identifier, so a test that sees one replaced shows that this does
// not take a new identifier.
TextRecord record(const char* result)
{
    return TextRecord{
        .id = "6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D", .createdAt = 1, .original = result, .result = result};
}

// A store that holds something for account "a1".
SessionTextStore filledStore()
{
    SessionTextStore store;
    store.switchAccount("a1");
    store.receive(record("你好"));
    store.cacheLookup("ship|The ship sailed.", "船");
    return store;
}

TEST(SessionTextStoreTest, StartsEmptyWithoutAccount)
{
    const SessionTextStore store;
    EXPECT_EQ(store.accountID(), std::nullopt);
    EXPECT_EQ(store.current(), std::nullopt);
    EXPECT_TRUE(store.lookupCache().empty());
}

TEST(SessionTextStoreTest, EverySwitchEmptiesTheStoreForTheNextAccount)
{
    // Even a switch to the account already in use empties the store; there is no shortcut for an
    // unchanged identifier.
    const struct {
        const char* why;
        std::optional<std::string> next;
    } cases[] = {
        {"another account", "a2"},
        {"the same account again", "a1"},
        {"signed out", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto store = filledStore();
        store.switchAccount(c.next);
        EXPECT_EQ(store.accountID(), c.next);
        EXPECT_EQ(store.current(), std::nullopt);
        EXPECT_TRUE(store.lookupCache().empty());
    }
}

TEST(SessionTextStoreTest, ReceiveReplacesTheCurrentRecordWithItsOwnCopy)
{
    auto store = filledStore();
    auto latest = record("第二句");
    latest.insertionStatus = "写入待确认";
    store.receive(latest);
    // Changed only after the call: if the store held a reference to the caller's record, it would
    // now show this status.
    latest.insertionStatus = "确认写入";
    ASSERT_TRUE(store.current());
    EXPECT_EQ(store.current()->result, "第二句");
    EXPECT_EQ(store.current()->insertionStatus, "写入待确认") << "a later change to the caller's copy stays there";
    EXPECT_EQ(store.lookupCache().size(), 1U) << "a new text leaves the lookup cache alone";
}

TEST(SessionTextStoreTest, CacheLookupReplacesAnEarlierEntry)
{
    auto store = filledStore();
    store.cacheLookup("ship|The ship sailed.", "轮船");
    store.cacheLookup("bank|By the bank.", "河岸");
    // filledStore already cached the "ship" key, so three lookups in all leave two entries.
    ASSERT_EQ(store.lookupCache().size(), 2U);
    EXPECT_EQ(store.lookupCache().at("ship|The ship sailed."), "轮船");
}

TEST(SessionTextStoreTest, ClearEmptiesTheStoreButKeepsTheAccount)
{
    auto store = filledStore();
    store.clear();
    EXPECT_EQ(store.accountID(), "a1");
    EXPECT_EQ(store.current(), std::nullopt);
    EXPECT_TRUE(store.lookupCache().empty());
}

} // namespace
} // namespace velmora
