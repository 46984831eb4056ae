#include "support/Log.h"

#include <gtest/gtest.h>

#include "identity/ApplicationIdentity.h"

namespace velmora {
namespace {

TEST(LogTest, LinesCarryTheChannelIdentifierCategoryAndLevel)
{
    const ScopedLogCapture log;
    logDefault(LogCategory::voice, "Finish requested");
    logError(LogCategory::insertion, "Insert skipped");
    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0],
        (LogRecord{ApplicationIdentity::bundleID(), LogCategory::voice, LogLevel::standard, "Finish requested"}));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(categoryName(records[1].category), "insertion");
}

TEST(LogTest, TheJournalSinkAcceptsLinesWithoutAJournal)
{
    // Restored to the journal: sending must not fail or throw even where no journal runs.
    setLogSink(nullptr);
    EXPECT_NO_THROW(logDefault(LogCategory::ui, "journal smoke line"));
}

} // namespace
} // namespace velmora
