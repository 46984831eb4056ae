#include "reading/BorderInk.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A white 40 × 10 picture with black pixels on the given rows of one edge column.
Image withInk(int column, std::initializer_list<int> rows)
{
    auto image = Image::filled(40, 10, 255, 255, 255);
    for (const int row : rows)
        image.setPixel(column, row, 0, 0, 0);
    return image;
}

// Rows 2 to 5 of a 10-row picture: the top edge at 0.2, the bottom halfway down row 5.
RectF box(double left, double width, double top = 0.2, double height = 0.35)
{
    return RectF{{left, top}, {width, height}};
}

TEST(BorderInkTest, RowsWithInkInAnEdgeStrip)
{
    const auto ink = BorderInk::of(withInk(2, {3, 4}));
    EXPECT_EQ(ink.left, (std::vector<bool>{false, false, false, true, true, false, false, false, false, false}));
    EXPECT_EQ(ink.right, std::vector<bool>(10, false));
    // The seventh column from the edge is outside the strip.
    EXPECT_EQ(BorderInk::of(withInk(6, {3, 4})).left, std::vector<bool>(10, false));
    EXPECT_EQ(BorderInk::of(withInk(39, {0})).right.front(), true);
}

TEST(BorderInkTest, AWordNearAnInkedEdgeIsCutOnlyWithTwoInkedRowsInItsHeight)
{
    struct Case {
        const char* name;
        Image image;
        RectF word;
        bool cut;
    };
    const Case cases[] = {
        {"two rows at the left edge", withInk(0, {3, 4}), box(0.1, 0.3), true},
        {"one row at the left edge", withInk(0, {3}), box(0.1, 0.3), false},
        {"ink outside the word's rows", withInk(0, {0, 8}), box(0.1, 0.3), false},
        {"word away from the edge", withInk(0, {3, 4}), box(0.31, 0.3), false}, // 12 px is 0.3 of 40
        {"two rows at the right edge", withInk(38, {2, 5}), box(0.6, 0.35), true},
        {"right edge, word ends before its strip", withInk(38, {2, 5}), box(0.3, 0.3), false},
        // A box of whole rows 2 to 5: the rows beside its edges are not its own.
        {"ink on the row below a whole-row box", withInk(0, {5, 6}), box(0.1, 0.3, 0.2, 0.4), false},
        {"ink on the row above a whole-row box", withInk(0, {1, 2}), box(0.1, 0.3, 0.2, 0.4), false},
        {"ink on a whole-row box's own edge rows", withInk(0, {2, 5}), box(0.1, 0.3, 0.2, 0.4), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BorderInk::of(c.image).cut(c.word), c.cut) << c.name;
}

TEST(BorderInkTest, ATinyOrEmptyPictureCountsAsInkEverywhere)
{
    const auto narrow = BorderInk::of(Image::filled(11, 4, 255, 255, 255));
    EXPECT_EQ(narrow.left, std::vector<bool>(4, true));
    EXPECT_EQ(narrow.right, std::vector<bool>(4, true));
    EXPECT_TRUE(narrow.cut(RectF{{0.4, 0.2}, {0.2, 0.6}}));
    EXPECT_TRUE(BorderInk::of(Image{}).left.empty());
}

} // namespace
} // namespace velmora
