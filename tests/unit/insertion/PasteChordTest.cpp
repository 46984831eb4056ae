#include "insertion/PasteChord.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PasteChordTest, TerminalsAndXtermsAreToldApartByWindowClass)
{
    const struct {
        const char* windowClass;
        PasteChord chord;
    } cases[] = {
        {"Mousepad", PasteChord::controlV}, {"firefox", PasteChord::controlV}, {"", PasteChord::controlV},
        {"Xfce4-terminal", PasteChord::controlShiftV}, {"Gnome-terminal", PasteChord::controlShiftV},
        {"konsole", PasteChord::controlShiftV}, {"XTerm", PasteChord::shiftInsert}, {"UXTerm", PasteChord::shiftInsert},
        {"URxvt", PasteChord::shiftInsert}, {"XTerminal", PasteChord::controlV}, // a prefix is not a match
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowClass);
        EXPECT_EQ(pasteChordFor(c.windowClass), c.chord);
    }
}

// A terminal the list does not know, told by its accessible role or its process: Ctrl+V
// would reach the program inside, so it gets Shift+Insert, which terminals bind to one
// selection or the other (both hold the text).
TEST(PasteChordTest, AnUnlistedTerminalGetsShiftInsert)
{
    EXPECT_EQ(pasteChordFor("Alacritty-nightly", true), PasteChord::shiftInsert);
    EXPECT_EQ(pasteChordFor("Xfce4-terminal", true), PasteChord::controlShiftV); // the list still decides
    EXPECT_EQ(pasteChordFor("Mousepad", false), PasteChord::controlV);
    EXPECT_TRUE(isKnownTerminal("XTerm"));
    EXPECT_FALSE(isKnownTerminal("Mousepad"));
}

} // namespace
} // namespace velmora
