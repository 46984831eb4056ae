#include "system/X11WindowList.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include "system/X11Connection.h"
#include "system/X11Monitors.h"

namespace velmora {

namespace {

struct FreeReply {
    void operator()(void* reply) const noexcept { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// A request's reply, or nothing when it failed (its window vanished meanwhile): the error
// is the request's own and reaches no handler.
template <typename T, typename Cookie>
Reply<T> takeReply(T* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* xcb, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply<T> answer{fetch(xcb, cookie, &error)};
    std::free(error);
    return answer;
}

Reply<xcb_get_geometry_reply_t> replyTo(xcb_connection_t* xcb, xcb_get_geometry_cookie_t cookie)
{
    return takeReply(xcb_get_geometry_reply, xcb, cookie);
}

Reply<xcb_get_window_attributes_reply_t> replyTo(xcb_connection_t* xcb, xcb_get_window_attributes_cookie_t cookie)
{
    return takeReply(xcb_get_window_attributes_reply, xcb, cookie);
}

Reply<xcb_query_tree_reply_t> replyTo(xcb_connection_t* xcb, xcb_query_tree_cookie_t cookie)
{
    return takeReply(xcb_query_tree_reply, xcb, cookie);
}

Reply<xcb_get_property_reply_t> replyTo(xcb_connection_t* xcb, xcb_get_property_cookie_t cookie)
{
    return takeReply(xcb_get_property_reply, xcb, cookie);
}

Reply<xcb_intern_atom_reply_t> replyTo(xcb_connection_t* xcb, xcb_intern_atom_cookie_t cookie)
{
    return takeReply(xcb_intern_atom_reply, xcb, cookie);
}

// As much of a property as X11Connection reads: 4096 items of 32 bits, 64 KiB of text.
constexpr std::uint32_t kLongLength = 4096;
constexpr std::uint32_t kTextLength = 65536;

xcb_get_property_cookie_t askProperty(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t property,
    xcb_atom_t type = XCB_ATOM_ANY, std::uint32_t length = kLongLength)
{
    return xcb_get_property(xcb, 0, window, property, type, 0, length);
}

// A 32-bit property's items (X11Connection::longProperty's answer); nothing when it is
// missing or has another format or type.
std::optional<std::vector<std::uint32_t>> longItems(
    const xcb_get_property_reply_t& reply, xcb_atom_t type = XCB_ATOM_ANY)
{
    if (reply.format != 32 || (type != XCB_ATOM_ANY && reply.type != type))
        return std::nullopt;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
    return std::vector<std::uint32_t>(
        items, items + static_cast<std::size_t>(xcb_get_property_value_length(&reply)) / sizeof(std::uint32_t));
}

// A text property as UTF-8 (X11Connection::textProperty's answer).
std::optional<std::string> textOf(const xcb_get_property_reply_t& reply)
{
    if (reply.format != 8)
        return std::nullopt;
    const std::string_view bytes{static_cast<const char*>(xcb_get_property_value(&reply)),
        static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
    if (reply.type == XCB_ATOM_STRING)
        return X11Connection::fromLatin1(bytes);
    return std::string{bytes};
}

// A window at the point and what is known of it so far.
struct Candidate {
    xcb_window_t frame = 0;
    RectF bounds;
    bool overrideRedirect = false;
    bool failed = false; // one of its requests failed: it vanished, and is left out
    // The frame's tree as far as read (the frame first): where the client is looked for.
    struct Node {
        xcb_window_t window = 0;
        int depth = 0;
        std::optional<bool> hasState; // WM_STATE, once read
        std::vector<std::size_t> children;
    };
    std::vector<Node> tree;
    bool searched = false;
    std::optional<xcb_window_t> client;
};

// The client inside a frame: the first window with WM_STATE depth first, the frame first,
// three levels below it at most. `unknown` while a window it depends on is still unread.
enum class Search { unknown, none, found };

Search clientIn(const std::vector<Candidate::Node>& tree, std::size_t at, std::optional<xcb_window_t>& client)
{
    const auto& node = tree[at];
    if (!node.hasState)
        return Search::unknown;
    if (*node.hasState) {
        client = node.window;
        return Search::found;
    }
    for (const auto child : node.children) {
        if (const auto found = clientIn(tree, child, client); found != Search::none)
            return found;
    }
    return Search::none;
}

constexpr int kClientDepth = 3;

} // namespace

struct XcbConnection {
    explicit XcbConnection(xcb_connection_t* connection) : connection(connection) { }
    ~XcbConnection() { xcb_disconnect(connection); }
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    xcb_connection_t* connection;
};

// The atoms the list reads, interned on the first list.
struct X11WindowList::Atoms {
    xcb_atom_t wmState, pid, type, state, above, opacity, name;
    xcb_atom_t desktop, dock, normal, dialog, utility, toolbar;
};

X11WindowList::X11WindowList(const char* displayName) : m_connection(std::make_unique<X11Connection>(displayName))
{
    auto* xcb = xcb_connect(displayName, nullptr);
    if (xcb_connection_has_error(xcb) != 0) {
        xcb_disconnect(xcb);
        throw X11Error{X11Error::Kind::cannotOpen, "cannot open an XCB connection to the display"};
    }
    m_xcb = std::make_unique<XcbConnection>(xcb);
}

X11WindowList::~X11WindowList() = default;

std::optional<PointF> X11WindowList::pointerLocation()
{
    const std::lock_guard lock{m_mutex};
    auto* display = m_connection->display();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, m_connection->root(), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt; // on another screen
    const auto layout = X11Monitors::read(*m_connection);
    return PointF{rootX - layout.originX, rootY - layout.originY};
}

std::vector<DisplayMonitor> X11WindowList::monitors()
{
    const std::lock_guard lock{m_mutex};
    return X11Monitors::read(*m_connection).monitors;
}

std::vector<ListedWindow> X11WindowList::windows()
{
    return list(std::nullopt);
}

std::vector<ListedWindow> X11WindowList::windowsAt(PointF point)
{
    return list(point);
}

const X11WindowList::Atoms* X11WindowList::atoms()
{
    if (m_atoms)
        return m_atoms.get();
    static constexpr std::array<std::string_view, 13> names{"WM_STATE", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
        "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_WINDOW_OPACITY", "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR"};
    auto* xcb = m_xcb->connection;
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    std::array<xcb_atom_t, names.size()> values{};
    bool complete = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto reply = replyTo(xcb, cookies[i]);
        complete = complete && reply;
        values[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (!complete)
        return nullptr; // the connection is lost: the list is empty
    m_atoms = std::make_unique<Atoms>(Atoms{values[0], values[1], values[2], values[3], values[4], values[5], values[6],
        values[7], values[8], values[9], values[10], values[11], values[12]});
    return m_atoms.get();
}

std::vector<ListedWindow> X11WindowList::list(std::optional<PointF> at)
{
    const std::lock_guard lock{m_mutex};
    const auto* atom = atoms();
    if (!atom)
        return {};
    auto* xcb = m_xcb->connection;
    // Each step sends its requests for every window at once and then reads their replies:
    // one round trip a step, however many windows, where one window read request by
    // request took a dozen and more. A window that vanishes meanwhile fails only its own
    // requests, and only it is left out.
    const auto rootCookie = xcb_query_tree(xcb, static_cast<xcb_window_t>(m_connection->root()));
    xcb_flush(xcb); // answered while the monitors are read on the other connection
    const auto layout = X11Monitors::read(*m_connection);
    const auto rootTree = replyTo(xcb, rootCookie);
    if (!rootTree)
        return {};
    const auto* children = xcb_query_tree_children(rootTree.get());
    const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(rootTree.get()));

    // Where each window is and whether it shows: most windows are nowhere near the point,
    // and only those at it are read further. Top-most first (the tree lists the
    // bottom-most first).
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> placed;
    placed.reserve(count);
    for (std::size_t i = count; i-- > 0;)
        placed.emplace_back(xcb_get_geometry(xcb, children[i]), xcb_get_window_attributes(xcb, children[i]));
    std::vector<Candidate> candidates;
    for (std::size_t i = count, next = 0; i-- > 0; ++next) {
        const auto geometry = replyTo(xcb, placed[next].first);
        const auto attributes = replyTo(xcb, placed[next].second);
        if (!geometry || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        const double border = geometry->border_width;
        const RectF bounds{{geometry->x - layout.originX, geometry->y - layout.originY},
            {geometry->width + 2 * border, geometry->height + 2 * border}};
        if (at && !bounds.contains(*at))
            continue;
        Candidate candidate;
        candidate.frame = children[i];
        candidate.bounds = bounds;
        candidate.overrideRedirect = attributes->override_redirect != 0;
        candidate.tree.push_back(Candidate::Node{children[i], 0, std::nullopt, {}});
        candidates.push_back(std::move(candidate));
    }
    if (m_betweenSteps)
        m_betweenSteps();

    // The clients, a level of every frame's tree a step: the window manager's frames are
    // one to three levels deep.
    for (;;) {
        struct Asked {
            Candidate* candidate;
            std::size_t node;
            xcb_get_property_cookie_t state;
            std::optional<xcb_query_tree_cookie_t> tree;
        };
        std::vector<Asked> asked;
        for (auto& candidate : candidates) {
            if (candidate.failed || candidate.searched)
                continue;
            for (std::size_t n = 0; n < candidate.tree.size(); ++n) {
                const auto& node = candidate.tree[n];
                if (node.hasState)
                    continue;
                Asked request{&candidate, n, askProperty(xcb, node.window, atom->wmState), std::nullopt};
                if (node.depth < kClientDepth)
                    request.tree = xcb_query_tree(xcb, node.window);
                asked.push_back(request);
            }
        }
        if (asked.empty())
            break;
        for (const auto& request : asked) {
            const auto state = replyTo(xcb, request.state);
            const auto tree = request.tree ? replyTo(xcb, *request.tree) : nullptr;
            auto& candidate = *request.candidate;
            if (!state || (request.tree && !tree)) {
                candidate.failed = true;
                continue;
            }
            auto& node = candidate.tree[request.node];
            node.hasState = longItems(*state).has_value();
            if (*node.hasState || !tree)
                continue; // what lies below a client is never its client
            const auto* below = xcb_query_tree_children(tree.get());
            const auto depth = node.depth + 1;
            for (int c = 0; c < xcb_query_tree_children_length(tree.get()); ++c) {
                candidate.tree[request.node].children.push_back(candidate.tree.size());
                candidate.tree.push_back(Candidate::Node{below[c], depth, std::nullopt, {}});
            }
        }
        for (auto& candidate : candidates) {
            if (!candidate.failed && !candidate.searched)
                candidate.searched = clientIn(candidate.tree, 0, candidate.client) != Search::unknown;
        }
        if (m_betweenSteps)
            m_betweenSteps();
    }

    // The rest of each window in one step: owner, type, state, opacity, name.
    struct Details {
        Candidate* candidate;
        xcb_window_t window;
        bool popup; // an override-redirect window without a client: a menu or tooltip
        std::optional<xcb_get_property_cookie_t> type;
        std::optional<xcb_get_property_cookie_t> state;
        xcb_get_property_cookie_t pid;
        xcb_get_property_cookie_t frameOpacity;
        std::optional<xcb_get_property_cookie_t> clientOpacity;
        xcb_get_property_cookie_t name;
        xcb_get_property_cookie_t oldName;
    };
    std::vector<Details> asked;
    for (auto& candidate : candidates) {
        if (candidate.failed || (!candidate.client && !candidate.overrideRedirect))
            continue; // gone, or the window manager's own furniture
        const auto window = candidate.client.value_or(candidate.frame);
        Details details{&candidate, window, !candidate.client, std::nullopt, std::nullopt,
            askProperty(xcb, window, atom->pid, XCB_ATOM_CARDINAL),
            askProperty(xcb, candidate.frame, atom->opacity, XCB_ATOM_CARDINAL), std::nullopt,
            askProperty(xcb, window, atom->name, XCB_ATOM_ANY, kTextLength),
            askProperty(xcb, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTextLength)};
        if (!details.popup) {
            details.type = askProperty(xcb, window, atom->type, XCB_ATOM_ATOM);
            details.state = askProperty(xcb, window, atom->state, XCB_ATOM_ATOM);
        }
        if (window != candidate.frame)
            details.clientOpacity = askProperty(xcb, window, atom->opacity, XCB_ATOM_CARDINAL);
        asked.push_back(details);
    }
    // Meanwhile (sent now, so the server answers them while XRes is asked on the other
    // connection), the owners by XRes client ids, all in one request.
    xcb_flush(xcb);
    std::vector<xcb_window_t> owned;
    for (const auto& details : asked)
        owned.push_back(details.window);
    const auto owners = ownersOf(owned);

    std::vector<ListedWindow> listed;
    for (const auto& details : asked) {
        const auto pid = replyTo(xcb, details.pid);
        const auto frameOpacity = replyTo(xcb, details.frameOpacity);
        const auto name = replyTo(xcb, details.name);
        const auto oldName = replyTo(xcb, details.oldName);
        const auto type = details.type ? replyTo(xcb, *details.type) : nullptr;
        const auto state = details.state ? replyTo(xcb, *details.state) : nullptr;
        const auto clientOpacity = details.clientOpacity ? replyTo(xcb, *details.clientOpacity) : nullptr;
        if (!pid || !frameOpacity || !name || !oldName || (details.type && !type) || (details.state && !state)
            || (details.clientOpacity && !clientOpacity))
            continue;
        // Layer 0: normal and dialog windows not kept above.
        std::int64_t layer = 0;
        if (details.popup) {
            layer = popupLayer;
        } else {
            const auto types = longItems(*type, XCB_ATOM_ATOM);
            if (types && !types->empty()) {
                const auto first = types->front();
                if (first == atom->desktop)
                    continue; // the desktop is left out
                if (first == atom->dock)
                    layer = dockLayer;
                else if (first != atom->normal && first != atom->dialog)
                    layer = first == atom->utility || first == atom->toolbar
                        ? floatingLayer
                        : popupLayer; // notifications, menus, tooltips, splash screens
            }
            const auto states = longItems(*state, XCB_ATOM_ATOM);
            if (layer == 0 && states && std::find(states->begin(), states->end(), atom->above) != states->end())
                layer = floatingLayer;
        }
        ListedWindow found;
        if (const auto owner = owners.find(details.window); owner != owners.end()) {
            found.ownerPID = owner->second;
        } else if (const auto property = longItems(*pid, XCB_ATOM_CARDINAL); property && !property->empty()) {
            found.ownerPID = static_cast<std::int64_t>(property->front());
        }
        for (const auto* opacity : {frameOpacity.get(), clientOpacity ? clientOpacity.get() : frameOpacity.get()}) {
            const auto value = longItems(*opacity, XCB_ATOM_CARDINAL);
            if (value && !value->empty()) {
                found.alpha = static_cast<double>(value->front()) / 0xffffffffUL;
                break;
            }
        }
        found.bounds = details.candidate->bounds;
        found.layer = layer;
        found.number = static_cast<std::int64_t>(details.window);
        found.name = textOf(*name).value_or(textOf(*oldName).value_or(""));
        listed.push_back(std::move(found));
    }
    return listed;
}

std::map<std::uint32_t, std::int64_t> X11WindowList::ownersOf(const std::vector<std::uint32_t>& windows)
{
    std::map<std::uint32_t, std::int64_t> owners;
    auto* display = m_connection->display();
    int eventBase = 0;
    int errorBase = 0;
    if (windows.empty() || !XResQueryExtension(display, &eventBase, &errorBase))
        return owners;
    std::vector<XResClientIdSpec> specs;
    for (const auto window : windows)
        specs.push_back(XResClientIdSpec{window, XRES_CLIENT_ID_PID_MASK});
    long count = 0;
    XResClientIdValue* values = nullptr;
    Status status = BadRequest;
    // A window that vanished since its step fails the whole request: the owners then come
    // from the windows' own property, and the error is this request's, not the log's.
    const int error = m_connection->trapErrors(
        [&] { status = XResQueryClientIds(display, static_cast<long>(specs.size()), specs.data(), &count, &values); });
    if (error != 0 || status != Success) {
        if (values)
            XResClientIdsDestroy(count, values);
        return owners;
    }
    // The server answers once a client, naming it by its resource base (the bits of an
    // identifier that are not the client's own): each window is matched to its creator.
    const auto ownBits = xcb_get_setup(m_xcb->connection)->resource_id_mask;
    std::map<std::uint32_t, std::int64_t> byClient;
    for (long i = 0; i < count; ++i) {
        const auto pid = XResGetClientPid(&values[i]);
        if (pid > 0)
            byClient.emplace(static_cast<std::uint32_t>(values[i].spec.client) & ~ownBits, pid);
    }
    XResClientIdsDestroy(count, values);
    for (const auto window : windows) {
        if (const auto found = byClient.find(window & ~ownBits); found != byClient.end())
            owners.emplace(window, found->second);
    }
    return owners;
}

} // namespace velmora
