/*
 * Sizes flash content from its byte count alone and plays a click on the undo button, using the
 * content and handler that setContent stored last.
 */
#include "support/FakeOverlays.h"

#include <cmath>

namespace velmora::testing {

Size FakeFlashPanel::fittingSize(const FlashContent& content)
{
    const double button = content.undo ? 60 : 0;
    const double natural = static_cast<double>(content.text.size()) * kAdvance + button;
    if (!content.width)
        return Size{natural + 40, kLineHeight + 28};
    const double inner = *content.width - 40;
    // With 100 bytes, no button and a width of 400, 1000 points go into 360, so three lines and a
    // height of 88; empty text still takes one line.
    const double lines = std::max(1.0, std::ceil(natural / inner));
    return Size{*content.width, lines * kLineHeight + 28};
}

void FakeFlashPanel::setContent(const FlashContent& content, std::function<void()> undo)
{
    m_content = content;
    m_undo = std::move(undo);
}

bool FakeFlashPanel::clickUndo()
{
    if (!m_visible || !m_content.undo || !m_undo)
        return false;
    // The button runs its action as the toolkit would: the handler may replace the content.
    auto action = m_undo;
    // Running m_undo itself would let a handler that calls setContent overwrite the function while
    // it is still executing.
    action();
    return true;
}

} // namespace velmora::testing
