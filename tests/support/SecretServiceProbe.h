#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace velmora::testing {

// A variable that scripts/with-secret-service sets for the command it runs; throws
// std::runtime_error naming the wrapper when it is not set.
[[nodiscard]] std::string secretServiceVariable(const char* name);

// Looks at the Secret Service straight over D-Bus on the session bus, past the code under
// test. Every call throws std::runtime_error with the service's message when it fails.
class SecretServiceProbe {
public:
    SecretServiceProbe();
    ~SecretServiceProbe();
    SecretServiceProbe(const SecretServiceProbe&) = delete;
    SecretServiceProbe& operator=(const SecretServiceProbe&) = delete;

    // Every item whose attributes include `attributes`, in every collection.
    [[nodiscard]] std::vector<std::string> searchItems(
        const std::vector<std::pair<std::string, std::string>>& attributes);
    [[nodiscard]] std::string defaultCollection();
    // Points the alias "default" at `collection`; "/" leaves no default collection, as on
    // a desktop whose keyring was never set up.
    void setDefaultCollection(const std::string& collection);
    [[nodiscard]] bool isLocked(const std::string& collection);
    void lock(const std::string& collection);
    // gnome-keyring's own way in for its tools: unlock with the password, no prompt.
    void unlock(const std::string& collection, const std::string& password);

private:
    GVariant* call(
        const char* path, const char* interface, const char* method, GVariant* parameters, const char* replyType);

    GDBusConnection* m_bus = nullptr;
};

} // namespace velmora::testing
