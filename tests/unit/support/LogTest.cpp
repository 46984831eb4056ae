/*
 * Checks what the log functions hand to the sink, by capturing the records in memory and comparing
 * their identifier, category, level and message. The debug switch is shared state, so the test
 * that turns it on also turns it off again.
 */
#include "support/Log.h"

#include <ctime>
#include <string>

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
    // An assertion that ends the test, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0],
        (LogRecord{ApplicationIdentity::bundleID(), LogCategory::voice, LogLevel::standard, "Finish requested"}));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(categoryName(records[1].category), "insertion");
}

TEST(LogTest, HopsAreDebugLinesWithTheMonotonicTimeWrittenOnlyWhenAskedFor)
{
    const ScopedLogCapture log;
    // Debug logging must be off at this point. Of the three hops only the middle one may leave a
    // record, which is why one record is expected below.
    logHop(LogCategory::lookup, "Hop quiet");
    setDebugLogging(true);
    timespec before{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    logHop(LogCategory::lookup, "Hop reading started");
    timespec after{};
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    setDebugLogging(false);
    logHop(LogCategory::lookup, "Hop quiet again");

    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[0].category, LogCategory::lookup);
    const std::string prefix = "Hop reading started at ";
    ASSERT_TRUE(records[0].message.starts_with(prefix)) << records[0].message;
    // The clock an outside harness reads, in seconds: between the two readings around it.
    const double at = std::stod(records[0].message.substr(prefix.size()));
    const auto seconds = [](const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9; };
    // The microsecond of slack on either side absorbs rounding, since the time was printed as text
    // and parsed back into a double.
    EXPECT_GE(at, seconds(before) - 1e-6);
    EXPECT_LE(at, seconds(after) + 1e-6);
}

TEST(LogTest, TheJournalSinkAcceptsLinesWithoutAJournal)
{
    // Restored to the journal: sending must not fail or throw even where no journal runs.
    setLogSink(nullptr);
    EXPECT_NO_THROW(logDefault(LogCategory::ui, "journal smoke line"));
}

} // namespace
} // namespace velmora
