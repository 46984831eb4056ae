/*
 * Checks which window a pointer at (300, 300) selects from a list ordered front to back. A window
 * is either seen through, so the search goes on below it, or it decides the result, which may be
 * that there is no target. The helpers fill in an ordinary visible window and reduce the answer to
 * its number.
 */
#include "reading/WindowList.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr std::int32_t kOwn = 500;
const RectF kDisplay{{0, 0}, {1920, 1080}};

ListedWindow window(std::int64_t number, std::int64_t pid, RectF bounds, std::int64_t layer = 0)
{
    return ListedWindow{pid, 1.0, bounds, layer, number, "w"};
}

std::optional<std::uint32_t> searchNumber(std::vector<ListedWindow> windows, std::set<std::int32_t> docks = {},
    std::optional<std::int64_t> cursor = std::nullopt)
{
    WindowSearch search{std::move(windows), PointF{300, 300}, std::move(docks), {kDisplay}, kOwn, cursor};
    const auto found = findPointedWindow(search);
    return found ? std::optional{found->number} : std::nullopt;
}

TEST(WindowSearchTest, TheTopMostWindowUnderThePointerDecides)
{
    const RectF small{{0, 0}, {400, 400}};
    const RectF elsewhere{{1000, 0}, {400, 400}};
    // Each variant spoils one property of an otherwise ordinary window, so its case tests that
    // property alone.
    auto noOwner = window(9, 1, small);
    noOwner.ownerPID.reset();
    auto hugeOwner = window(9, 1, small);
    // 2^40 does not fit the 32-bit process numbers used for docks and our own process; cut to 32
    // bits it would become 0.
    hugeOwner.ownerPID = std::int64_t{1} << 40;
    auto transparent = window(9, 1, small);
    transparent.alpha = 0;
    auto noBounds = window(9, 1, small);
    noBounds.bounds.reset();
    auto noLayer = window(9, 1, small);
    noLayer.layer.reset();
    auto noNumber = window(9, 1, small);
    noNumber.number.reset();
    const auto normal = window(2, 2, small);

    struct Case {
        const char* name;
        std::vector<ListedWindow> windows;
        std::set<std::int32_t> docks;
        std::optional<std::int64_t> cursor;
        std::optional<std::uint32_t> expected;
    };
    // Window 9 lies in front of the ordinary window 2, so 2 means it was passed, 9 that it was
    // chosen, and nullopt that it ended the search. A missing owner or missing bounds lets the
    // search go on, but a missing layer or number stops it. Layer 3 is passed for our own process,
    // while its layer 0 window is a target.
    const Case cases[] = {
        {"an ordinary window", {normal}, {}, {}, 2},
        {"one elsewhere is passed", {window(9, 1, elsewhere), normal}, {}, {}, 2},
        {"no owner is seen through", {noOwner, normal}, {}, {}, 2},
        {"an owner beyond 32 bits is seen through", {hugeOwner, normal}, {}, {}, 2},
        {"alpha 0 is seen through", {transparent, normal}, {}, {}, 2},
        {"no bounds are seen through", {noBounds, normal}, {}, {}, 2},
        {"a menu on top gives nothing", {window(9, 1, small, 101), normal}, {}, {}, std::nullopt},
        {"a top window without a layer gives nothing", {noLayer, normal}, {}, {}, std::nullopt},
        {"a top window without a number gives nothing", {noNumber, normal}, {}, {}, std::nullopt},
        {"a dock covering a display is seen through", {window(9, 7, RectF{{0, 0}, {1920, 1080}}, 20), normal}, {7}, {},
            2},
        {"a dock covering no display decides", {window(9, 7, small, 20), normal}, {7}, {}, std::nullopt},
        {"the cursor's layer is seen through", {window(9, 1, small, 2000), normal}, {}, 2000, 2},
        {"our own panel is seen through", {window(9, kOwn, small, 3), normal}, {}, {}, 2},
        {"our own main window is a target", {window(9, kOwn, small), normal}, {}, {}, 9},
        {"an empty list", {}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchNumber(c.windows, c.docks, c.cursor), c.expected) << c.name;
}

} // namespace
} // namespace velmora
