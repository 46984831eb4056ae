#include "system/LibsecretStore.h"

#include <memory>
#include <mutex>
#include <string>

#include <libsecret/secret.h>

#include "service/SessionVaultError.h"
#include "support/Log.h"
#include "system/GlibPtr.h"

namespace velmora {

namespace {

using SecretValuePtr = std::unique_ptr<SecretValue, FreeWith<secret_value_unref>>;

void freeItemList(GList* items)
{
    g_list_free_full(items, g_object_unref);
}
using ItemListPtr = std::unique_ptr<GList, FreeWith<freeItemList>>;

// One lock for every Secret Service call of the process: the vaults of all endpoints and
// any other caller take their turns, and no two sessions are negotiated at once.
std::mutex& secretServiceLock()
{
    static std::mutex lock;
    return lock;
}

[[noreturn]] void unavailable(std::string detail)
{
    logDefault(LogCategory::login, "Secret Service unavailable: " + detail);
    throw SessionVaultError{SessionVaultError::Kind::unavailable, std::move(detail)};
}

[[noreturn]] void noStore(std::string detail)
{
    logDefault(LogCategory::login, "No secret store: " + detail);
    throw SessionVaultError{SessionVaultError::Kind::noStore, std::move(detail)};
}

// Reaching the service failed because nobody provides it: no session bus to ask, or no
// program on it (running or startable) that owns the Secret Service's name.
bool nobodyThere(const GError* error)
{
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER
            || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
    // g_bus_get: no address, or nothing listening at it.
    return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_TIMED_OUT && error->code != G_IO_ERROR_CANCELLED;
}

// As `checked`, but a service nobody provides is no store rather than a failure.
template <typename Call> auto reached(std::string_view what, Call&& call)
{
    GError* raw = nullptr;
    auto result = call(&raw);
    if (const GErrorPtr error{raw}) {
        if (nobodyThere(error.get()))
            noStore(std::string{what} + ": " + error->message);
        unavailable(std::string{what} + ": " + error->message);
    }
    return result;
}

// libsecret reports failure through a GError per call; it becomes our error here.
template <typename Call> auto checked(std::string_view what, Call&& call)
{
    GError* raw = nullptr;
    auto result = call(&raw);
    if (const GErrorPtr error{raw})
        unavailable(std::string{what} + ": " + error->message);
    return result;
}

const SecretSchema* sessionSchema()
{
    static const SecretSchema schema = {
        LibsecretStore::kSchemaName.data(),
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

GHashTablePtr attributesFor(std::string_view service, std::string_view account)
{
    GHashTablePtr attributes{g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
    return attributes;
}

} // namespace

// A Secret Service proxy that refuses every prompt, for the item operations: once the
// collection is unlocked they need none, and one asked for anyway (to create a collection,
// say) fails the operation instead of showing an unexpected dialog.
struct VelmoraQuietService {
    SecretService parent;
};
struct VelmoraQuietServiceClass {
    SecretServiceClass parentClass;
};

G_DEFINE_TYPE(VelmoraQuietService, velmora_quiet_service, SECRET_TYPE_SERVICE)

namespace {

constexpr auto kPromptRefused = "the Secret Service asked to prompt the user";

// Dismisses the refused prompt so the service does not keep it waiting; best effort.
void dismiss(SecretPrompt* prompt)
{
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", g_variant_new("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr, nullptr, nullptr);
}

GVariant* refusePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*, GError** error)
{
    dismiss(prompt);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kPromptRefused);
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable*,
    GAsyncReadyCallback callback, gpointer userData)
{
    dismiss(prompt);
    GTask* task = g_task_new(self, nullptr, callback, userData);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

} // namespace

static void velmora_quiet_service_class_init(VelmoraQuietServiceClass* serviceClass)
{
    serviceClass->parentClass.prompt_sync = refusePromptSync;
    serviceClass->parentClass.prompt_async = refusePromptAsync;
    serviceClass->parentClass.prompt_finish = refusePromptFinish;
}

static void velmora_quiet_service_init(VelmoraQuietService*)
{
}

namespace {

// The default collection, unlocked, through a fresh proxy of the service. The proxy opens
// its encrypted transfer session only when a secret is read or written.
class DefaultCollection {
public:
    DefaultCollection()
    {
        m_service.reset(reached("connecting", [](GError** error) {
            return secret_service_open_sync(
                velmora_quiet_service_get_type(), nullptr, SECRET_SERVICE_NONE, nullptr, error);
        }));
        if (!m_service)
            noStore("connecting: no service");
        m_collection.reset(reached("finding the default collection", [this](GError** error) {
            return secret_collection_for_alias_sync(
                m_service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error);
        }));
        // A keyring never set up: creating one would ask the user for a new password, which
        // is the desktop's business, not ours.
        if (!m_collection)
            noStore("there is no default collection");
        if (secret_collection_get_locked(m_collection.get()))
            unlock();
    }

    DefaultCollection(const DefaultCollection&) = delete;
    DefaultCollection& operator=(const DefaultCollection&) = delete;

    [[nodiscard]] SecretService* service() const noexcept { return m_service.get(); }
    [[nodiscard]] SecretCollection* get() const noexcept { return m_collection.get(); }

    [[nodiscard]] ItemListPtr search(std::string_view service, std::string_view account, SecretSearchFlags flags) const
    {
        const auto attributes = attributesFor(service, account);
        return ItemListPtr{checked("searching", [&](GError** error) {
            return secret_collection_search_sync(
                m_collection.get(), sessionSchema(), attributes.get(), flags, nullptr, error);
        })};
    }

private:
    // A locked collection (a login keyring not opened with the session, or locked by the
    // user): the service asks for its password in the desktop's own prompt, and this waits
    // for the answer. Through a second proxy of the stock type, which lets that prompt run.
    void unlock() const
    {
        const GObjectPtr<SecretService> prompting{reached("connecting to unlock", [](GError** error) {
            return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, error);
        })};
        if (!prompting)
            noStore("connecting to unlock: no service");
        GList objects{.data = m_collection.get(), .next = nullptr, .prev = nullptr};
        GList* unlocked = nullptr;
        checked("unlocking the default collection", [&](GError** error) {
            return secret_service_unlock_sync(prompting.get(), &objects, nullptr, &unlocked, error);
        });
        const ItemListPtr unlockedObjects{unlocked};
        const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(m_collection.get()));
        for (GList* entry = unlocked; entry; entry = entry->next) {
            if (path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(entry->data)))
                return;
        }
        // Dismissed, or no prompt could be shown.
        unavailable("the default collection stayed locked");
    }

    GObjectPtr<SecretService> m_service;
    GObjectPtr<SecretCollection> m_collection;
};

} // namespace

std::optional<std::string> LibsecretStore::read(std::string_view service, std::string_view account)
{
    const std::lock_guard lock{secretServiceLock()};
    const DefaultCollection collection;
    const auto items = collection.search(service, account, SECRET_SEARCH_LOAD_SECRETS);
    if (!items)
        return std::nullopt;
    auto* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item))
        unavailable("the item is locked");
    const SecretValuePtr value{secret_item_get_secret(item)};
    if (!value)
        unavailable("the item has no data");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

void LibsecretStore::write(std::string_view data, std::string_view service, std::string_view account)
{
    const std::lock_guard lock{secretServiceLock()};
    const DefaultCollection collection;
    const auto attributes = attributesFor(service, account);
    const std::string label{service};
    const SecretValuePtr value{secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/json")};
    // The service replaces an item with the same attributes in the same call, so a writer
    // racing us in another process cannot leave two items behind.
    const GObjectPtr<SecretItem> item{checked("storing", [&](GError** error) {
        return secret_item_create_sync(collection.get(), sessionSchema(), attributes.get(), label.c_str(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, error);
    })};
    if (!item)
        unavailable("storing: no item");
}

void LibsecretStore::deleteItem(std::string_view service, std::string_view account)
{
    const std::lock_guard lock{secretServiceLock()};
    const DefaultCollection collection;
    const auto items = collection.search(service, account, SECRET_SEARCH_ALL);
    for (GList* entry = items.get(); entry; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        checked("deleting", [item](GError** error) { return secret_item_delete_sync(item, nullptr, error); });
    }
}

} // namespace velmora
