/*
 * Checks that an answer is kept only when it is a string equal to one of the listed choices.
 * Everything else tried here yields an empty string, without an exception.
 */
#include "service/HeardFromInput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using json = nlohmann::json;

TEST(HeardFromInputTest, KeepsOnlyAnExactChoice)
{
    // Runs over the list itself, so a choice added there is covered without a change here.
    for (const auto choice : HeardFromInput::kChoices) {
        SCOPED_TRACE(choice);
        EXPECT_EQ(HeardFromInput::clean(json(std::string{choice})), choice);
    }

    // Nothing is trimmed, folded to lower case or unwrapped from a list.
    const struct {
        const char* why;
        json value;
    } refused[] = {
        {"a capital first letter", "Zhihu"},
        {"a leading blank", " zhihu"},
        {"a trailing blank", "zhihu "},
        {"an unknown answer", "weibo"},
        {"a number", 3},
        {"null", nullptr},
        {"a list holding a choice", json::array({"zhihu"})},
        {"a Boolean", true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(HeardFromInput::clean(c.value), "");
    }
    EXPECT_EQ(HeardFromInput::clean(nullptr), "") << "no value at all";
}

} // namespace
} // namespace velmora
