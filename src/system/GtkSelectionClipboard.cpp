#include "system/GtkSelectionClipboard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "runtime/Wait.h"
#include "system/GlibPtr.h"

namespace velmora {

namespace {

// The whole save of another application's clipboard, every form together: a busy owner
// (a loaded machine) can take over a second to answer, and a form not read in time is a
// part of the user's copy lost at the restore; a hung owner still cannot hold the paste long.
constexpr gint64 kSaveBudgetMilliseconds = 3000;
// Bounds the wait for the server to report our own write; it normally takes one round trip,
// and a count read before it arrives would make the restore think the user copied since.
constexpr guint kOwnerChangeTimeoutMilliseconds = 3000;

// What is left of a budget that ends at `deadline` (g_get_monotonic_time), at least 1 ms.
guint remainingMilliseconds(gint64 deadline)
{
    const auto left = (deadline - g_get_monotonic_time()) / 1000;
    return static_cast<guint>(std::max<gint64>(left, 1));
}
// Forms that describe the selection rather than hold its data.
constexpr std::array<std::string_view, 5> kMetaTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"};
constexpr std::array<const char*, 4> kTextTargets = {"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"};

// What we serve while we own a selection.
struct Served {
    bool isText = false;
    std::string text;
    SavedClipboard forms;
};

std::string atomName(GdkAtom atom)
{
    const GCharPtr name{gdk_atom_name(atom)};
    return name ? name.get() : "";
}

void serve(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner)
{
    const auto* served = static_cast<const Served*>(owner);
    if (served->isText) {
        gtk_selection_data_set_text(data, served->text.c_str(), static_cast<gint>(served->text.size()));
        return;
    }
    const auto target = atomName(gtk_selection_data_get_target(data));
    for (const auto& form : served->forms) {
        if (form.target == target) {
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                reinterpret_cast<const guchar*>(form.bytes.data()), static_cast<gint>(form.bytes.size())); // NOLINT
            return;
        }
    }
}

void release(GtkClipboard*, gpointer owner)
{
    delete static_cast<Served*>(owner);
}

// One GTK reply awaited from a coroutine: the first of the reply and the time-out ends
// the wait; the other finds it ended. The state outlives both through the references that
// GTK's callback and the GLib timeout hold.
template <typename T> struct Reply {
    explicit Reply(Resumer<std::optional<T>> waiting) : resumer(std::move(waiting)) { }

    Resumer<std::optional<T>> resumer;
    guint timeout = 0;

    void complete(std::optional<T> value)
    {
        if (timeout != 0) {
            g_source_remove(timeout);
            timeout = 0;
        }
        resumer.resume(std::move(value));
    }
};

// Starts `request` (which hands GTK a heap-held shared_ptr<Reply<T>>) and awaits its reply
// for at most `limit` milliseconds; nothing on time-out.
template <typename T, typename Request> Awaitable<std::optional<T>> awaitReply(Request request, guint limit)
{
    auto start = [limit, request](Resumer<std::optional<T>> resumer) {
        // GTK cannot take a request back: a cancelled caller still waits for the reply or
        // the time-out, both bounded.
        resumer.onCancel([] {}, OnCancel::awaitAnswer);
        auto reply = std::make_shared<Reply<T>>(std::move(resumer));
        reply->timeout = g_timeout_add_full(
            G_PRIORITY_DEFAULT, limit,
            [](gpointer data) -> gboolean {
                auto& owner = *static_cast<std::shared_ptr<Reply<T>>*>(data);
                owner->timeout = 0;
                owner->complete(std::nullopt);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Reply<T>>(reply),
            [](gpointer data) { delete static_cast<std::shared_ptr<Reply<T>>*>(data); });
        request(new std::shared_ptr<Reply<T>>(reply));
    };
    co_return co_await waitFor<std::optional<T>>(std::move(start));
}

using Targets = std::vector<std::string>;

} // namespace

struct GtkSelectionClipboard::Held {
    GtkClipboard* clipboard = nullptr; // GTK's, never freed
    std::uint64_t count = 0;
    gulong ownerChange = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Reply<std::uint64_t>>>> countWaiters;
};

namespace {

// GDK names a window of this process by its own GdkWindow and another client's by a foreign one.
bool ownedHere(GdkEvent* event)
{
    auto* owner = event ? event->owner_change.owner : nullptr;
    return owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

void ownerChanged(GtkClipboard*, GdkEvent* event, gpointer data)
{
    auto* held = static_cast<GtkSelectionClipboard::Held*>(data);
    ++held->count;
    // A change another client made before ours can be reported after ours was set: only our
    // own change answers the wait, or the count taken as ours would be one behind.
    if (!ownedHere(event))
        return;
    auto waiters = std::exchange(held->countWaiters, {});
    for (auto& [after, reply] : waiters) {
        if (held->count > after)
            reply->complete(held->count);
        else
            held->countWaiters.emplace_back(after, std::move(reply));
    }
}

} // namespace

GtkSelectionClipboard::GtkSelectionClipboard()
{
    const std::array<GdkAtom, 2> atoms = {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY};
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        auto held = std::make_shared<Held>();
        held->clipboard = gtk_clipboard_get(atoms[i]);
        held->ownerChange = g_signal_connect(held->clipboard, "owner-change", G_CALLBACK(ownerChanged), held.get());
        m_held[i] = std::move(held);
    }
}

GtkSelectionClipboard::~GtkSelectionClipboard()
{
    for (const auto& held : m_held) {
        g_signal_handler_disconnect(held->clipboard, held->ownerChange);
        for (auto& waiter : held->countWaiters)
            waiter.second->complete(held->count);
    }
}

GtkSelectionClipboard::Held& GtkSelectionClipboard::held(Selection selection)
{
    return *m_held[selection == Selection::clipboard ? 0 : 1];
}

std::uint64_t GtkSelectionClipboard::changeCount(Selection selection)
{
    return held(selection).count;
}

Awaitable<SavedClipboard> GtkSelectionClipboard::save(Selection selection)
{
    GtkClipboard* clipboard = held(selection).clipboard;
    const auto askTargets = [clipboard](std::shared_ptr<Reply<Targets>>* reply) {
        gtk_clipboard_request_targets(
            clipboard,
            [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
                const std::unique_ptr<std::shared_ptr<Reply<Targets>>> owner{
                    static_cast<std::shared_ptr<Reply<Targets>>*>(data)};
                Targets targets;
                for (gint i = 0; i < count; ++i)
                    targets.push_back(atomName(atoms[i]));
                (*owner)->complete(std::move(targets));
            },
            reply);
    };
    const auto deadline = g_get_monotonic_time() + kSaveBudgetMilliseconds * 1000;
    const auto targets = co_await awaitReply<Targets>(askTargets, remainingMilliseconds(deadline));
    SavedClipboard saved;
    if (!targets)
        co_return saved;
    for (const auto& target : *targets) {
        if (std::ranges::find(kMetaTargets, target) != kMetaTargets.end())
            continue;
        if (std::ranges::any_of(saved, [&](const ClipboardData& form) { return form.target == target; }))
            continue;
        const auto askData = [clipboard, target](std::shared_ptr<Reply<std::string>>* reply) {
            gtk_clipboard_request_contents(
                clipboard, gdk_atom_intern(target.c_str(), FALSE),
                [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
                    const std::unique_ptr<std::shared_ptr<Reply<std::string>>> owner{
                        static_cast<std::shared_ptr<Reply<std::string>>*>(user)};
                    const gint length = data ? gtk_selection_data_get_length(data) : -1;
                    if (length < 0) {
                        (*owner)->complete(std::nullopt);
                        return;
                    }
                    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data)); // NOLINT
                    (*owner)->complete(std::string(bytes, static_cast<std::size_t>(length)));
                },
                reply);
        };
        auto bytes = co_await awaitReply<std::string>(askData, remainingMilliseconds(deadline));
        if (bytes)
            saved.push_back(ClipboardData{target, std::move(*bytes)});
    }
    co_return saved;
}

Awaitable<std::uint64_t> GtkSelectionClipboard::setText(Selection selection, std::string text)
{
    auto& state = held(selection);
    const auto before = state.count;
    std::array<GtkTargetEntry, kTextTargets.size()> entries{};
    for (std::size_t i = 0; i < kTextTargets.size(); ++i)
        entries[i] = GtkTargetEntry{const_cast<gchar*>(kTextTargets[i]), 0, static_cast<guint>(i)}; // NOLINT
    auto* served = new Served{.isText = true, .text = std::move(text), .forms = {}};
    if (!gtk_clipboard_set_with_data(state.clipboard, entries.data(), entries.size(), serve, release, served)) {
        delete served;
        co_return state.count;
    }
    gtk_clipboard_set_can_store(state.clipboard, nullptr, 0);
    if (state.count > before)
        co_return state.count;
    auto* self = &state;
    const auto waitForOwnerChange = [self, before](std::shared_ptr<Reply<std::uint64_t>>* reply) {
        const std::unique_ptr<std::shared_ptr<Reply<std::uint64_t>>> owner{reply};
        self->countWaiters.emplace_back(before, *owner);
    };
    const auto count = co_await awaitReply<std::uint64_t>(waitForOwnerChange, kOwnerChangeTimeoutMilliseconds);
    co_return count.value_or(state.count);
}

void GtkSelectionClipboard::restore(Selection selection, const SavedClipboard& saved)
{
    auto& state = held(selection);
    if (saved.empty()) {
        gtk_clipboard_clear(state.clipboard);
        return;
    }
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < saved.size(); ++i)
        entries.push_back(
            GtkTargetEntry{const_cast<gchar*>(saved[i].target.c_str()), 0, static_cast<guint>(i)}); // NOLINT
    auto* served = new Served{.isText = false, .text = {}, .forms = saved};
    // The entries point into `saved`; GTK copies them before returning.
    if (!gtk_clipboard_set_with_data(
            state.clipboard, entries.data(), static_cast<guint>(entries.size()), serve, release, served))
        delete served;
    else
        gtk_clipboard_set_can_store(state.clipboard, nullptr, 0);
}

void GtkSelectionClipboard::storeAtQuit()
{
    gtk_clipboard_store(held(Selection::clipboard).clipboard);
}

} // namespace velmora
