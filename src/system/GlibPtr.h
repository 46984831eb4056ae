#pragma once

// Ownership of GLib and GObject resources. Wrap a pointer on the line that receives it,
// and only what we own ("transfer full"); a borrowed pointer stays raw.

#include <memory>
#include <utility>

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

namespace velmora {

// A deleter type, not a function pointer: one word wide, and the free function is named here.
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* pointer) const noexcept { Free(pointer); }
};

template <typename T> using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, FreeWith<g_hash_table_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, FreeWith<g_key_file_unref>>;

// A source attached to a context: destroyed (detached) and released together.
class AttachedSource {
public:
    AttachedSource() = default;
    explicit AttachedSource(GSource* source) noexcept : m_source(source) { }
    ~AttachedSource() { reset(); }
    AttachedSource(AttachedSource&& other) noexcept : m_source(std::exchange(other.m_source, nullptr)) { }
    AttachedSource& operator=(AttachedSource&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_source = std::exchange(other.m_source, nullptr);
        }
        return *this;
    }
    AttachedSource(const AttachedSource&) = delete;
    AttachedSource& operator=(const AttachedSource&) = delete;

    [[nodiscard]] GSource* get() const noexcept { return m_source; }
    void reset() noexcept
    {
        if (auto* source = std::exchange(m_source, nullptr)) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }

private:
    GSource* m_source = nullptr;
};

// A signal connection that is disconnected when this goes away. The instance must
// outlive the connection (hold a GObjectPtr to it beside this).
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) noexcept : m_instance(instance), m_id(id) { }
    ~SignalConnection() { reset(); }
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0))
    {
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_instance = std::exchange(other.m_instance, nullptr);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    void reset() noexcept
    {
        if (m_instance && m_id)
            g_signal_handler_disconnect(m_instance, m_id);
        m_instance = nullptr;
        m_id = 0;
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

} // namespace velmora
