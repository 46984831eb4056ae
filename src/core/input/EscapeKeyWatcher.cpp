#include "input/EscapeKeyWatcher.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "input/ShortcutCombo.h"

namespace velmora {
namespace {

bool isPlainEscape(const InterceptedKey& key)
{
    return key.keyCode == EscapeKeyWatcher::escapeKeyCode && (key.held & ShortcutCombo::allModifiers) == 0;
}

} // namespace

EscapeKeyWatcher::EscapeKeyWatcher(asio::any_io_executor ui, KeyInterception& keys) : m_ui(std::move(ui)), m_keys(keys)
{
}

EscapeKeyWatcher::~EscapeKeyWatcher()
{
    stop();
}

void EscapeKeyWatcher::start()
{
    if (isWatching())
        return;
    if (m_keys.isTrusted()) {
        m_tap = m_keys.tapEverywhere([this](const InterceptedKey& key) { return filterTapped(key); });
        if (m_tap) {
            m_tap->enable();
            return;
        }
    }
    m_local = m_keys.monitorOwnKeyDowns([this](const InterceptedKey& key) { return filterLocal(key); });
}

void EscapeKeyWatcher::stop() noexcept
{
    m_tap.reset();
    m_local.reset();
}

KeyDisposition EscapeKeyWatcher::filterTapped(const InterceptedKey& key)
{
    const std::weak_ptr<EscapeKeyWatcher*> self = m_self;
    if (key.tapDisabled) {
        // Enabled again on the next turn, if the watcher still holds a tap then.
        asio::post(m_ui, [self] {
            if (const auto alive = self.lock(); alive && (*alive)->m_tap)
                (*alive)->m_tap->enable();
        });
        return KeyDisposition::pass;
    }
    if (!isPlainEscape(key))
        return KeyDisposition::pass;
    // The filter returns at once; the action runs on a later turn. A repeat and the
    // release are swallowed without acting.
    if (key.down && !key.autorepeat) {
        asio::post(m_ui, [self] {
            if (const auto alive = self.lock(); alive && (*alive)->action)
                (*alive)->action();
        });
    }
    return KeyDisposition::swallow;
}

KeyDisposition EscapeKeyWatcher::filterLocal(const InterceptedKey& key)
{
    if (!key.down || !isPlainEscape(key))
        return KeyDisposition::pass;
    if (action)
        action();
    return KeyDisposition::swallow;
}

} // namespace velmora
