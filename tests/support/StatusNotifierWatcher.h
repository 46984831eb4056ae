#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/GlibPtr.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;

namespace velmora::testing {

// A small tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus,
// reports a registered host, and records the items that register. It reads an item's menu
// over com.canonical.dbusmenu and clicks its rows as a desktop's tray would. Runs on the
// calling thread's default main context: pump it (pumpUntil) while waiting.
class StatusNotifierWatcher {
public:
    struct Item {
        std::string bus; // the item's unique bus name
        std::string path; // its object path
    };
    struct MenuRow {
        std::int32_t id = 0;
        std::string type; // "standard" or "separator"
        std::string label;
        bool enabled = true;
        bool visible = true;
    };

    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The well-known name is ours once this is true.
    [[nodiscard]] bool owned() const noexcept { return m_owned; }
    [[nodiscard]] const std::vector<Item>& items() const noexcept { return m_items; }

    // A property of the item's org.kde.StatusNotifierItem interface, as text (strings and
    // object paths); nothing when it cannot be read.
    [[nodiscard]] std::optional<std::string> itemProperty(const Item& item, const char* name) const;
    // The rows of the item's menu, top to bottom (children of the root), hidden ones included.
    [[nodiscard]] std::vector<MenuRow> menu(const Item& item) const;
    // Sends "clicked" for the row, as a tray does when the user picks it.
    void click(const Item& item, std::int32_t row) const;

    struct Handlers;

private:
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    unsigned m_registration = 0;
    unsigned m_name = 0;
    bool m_owned = false;
    std::vector<Item> m_items;
};

} // namespace velmora::testing
