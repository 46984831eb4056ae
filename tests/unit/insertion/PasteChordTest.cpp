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

} // namespace
} // namespace velmora
