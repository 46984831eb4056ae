/*
 * Turns a paste result into fixed Chinese wording: a short label and a full sentence. Neither
 * switch has a default, so a compiler can warn when an enumerator is added; the returns after them
 * serve values outside the enumeration.
 */
#include "insertion/InsertionOutcome.h"

namespace velmora {

std::string_view status(InsertionOutcome outcome) noexcept
{
    switch (outcome) {
    case InsertionOutcome::verified:
        return "确认写入";
    case InsertionOutcome::attempted:
        return "写入待确认";
    // Nothing was pasted in either case, so one label serves both.
    case InsertionOutcome::changed:
    case InsertionOutcome::unavailable:
        return "只能复制";
    }
    return "只能复制";
}

std::string_view notice(InsertionOutcome outcome) noexcept
{
    switch (outcome) {
    case InsertionOutcome::verified:
        return "文字已写进你原来的输入框，检查一下再发送。";
    case InsertionOutcome::attempted:
        return "文字已发到你原来的输入框，但无法确认是否写进去了，请看一眼。这里也留了一份，可以复制。";
    case InsertionOutcome::changed:
        return "你切换了位置，为避免写错地方没有写入。文字留在这里，复制后自己粘贴即可。";
    case InsertionOutcome::unavailable:
        return "这个输入框不支持自动写入。文字留在这里，复制后自己粘贴即可。";
    }
    return "";
}

} // namespace velmora
