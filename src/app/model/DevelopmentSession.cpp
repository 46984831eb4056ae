// The development fixture: a one-time file naming a loopback service and a token.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/model/Account.h"
#include "runtime/RunOn.h"
#include "support/Log.h"

namespace velmora {

namespace {

constexpr std::string_view kFixtureFileName = "native-client-fixture.json";
constexpr std::string_view kFixtureFolderPrefix = "velmora-consumer-ui.";

std::filesystem::path canonicalFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    return error ? folder.lexically_normal() : canonical;
}

// Reads the fixture file (one byte more than the limit at most, so that a larger file is
// told apart without reading it whole) and deletes it when it is the one-time file of a
// fixture folder directly in the temporary folder. Runs off the UI thread.
std::string readFixtureFile(const std::filesystem::path& file, const std::filesystem::path& temporary)
{
    std::ifstream in{file, std::ios::binary};
    if (!in)
        throw std::runtime_error{"the fixture file cannot be read"};
    std::string bytes(Account::kMaxFixtureBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        throw std::runtime_error{"the fixture file cannot be read"};
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    in.close();

    const auto folder = canonicalFolder(file.parent_path().empty() ? std::filesystem::path{"."} : file.parent_path());
    if (file.filename() == kFixtureFileName && folder.filename().string().starts_with(kFixtureFolderPrefix)
        && folder.parent_path() == canonicalFolder(temporary)) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return bytes;
}

} // namespace

Awaitable<void> Account::loadDevelopmentSession()
{
    if (m_loadedFixture || !m_services.environment)
        co_return;
    const auto path = m_services.environment(kFixtureVariable.data());
    if (!path)
        co_return;
    m_loadedFixture = true;
    // The account and the model it publishes on are held for the run.
    const auto self = shared_from_this();
    const auto model = holdModel();
    const auto variable = m_services.environment("TMPDIR");
    const auto temporary = std::filesystem::path{variable && !variable->empty() ? *variable : std::string{"/tmp"}};

    std::shared_ptr<ConsumerServiceClient> client;
    std::optional<ConsumerAccountSnapshot> account;
    try {
        const auto file = std::filesystem::path{*path};
        const auto read = [file, temporary] { return readFixtureFile(file, temporary); };
        const auto bytes = co_await runOn(blockingExecutor(), read);
        if (bytes.size() > kMaxFixtureBytes)
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse};
        const auto json = nlohmann::json::parse(bytes);
        const auto endpointText = json.at("endpoint").get<std::string>();
        const auto bearer = json.at("bearer").get<std::string>();
        const auto endpoint = ConsumerServiceClient::parseEndpoint(endpointText);
        if (endpoint.scheme() != "http" || endpoint.host() != "127.0.0.1")
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidEndpoint};
        client = m_services.makeClient(endpoint, bearer);
        account = co_await client->snapshot();
        if (account->account.id != kFixtureAccount)
            throw ConsumerServiceError{ConsumerServiceError::Kind::invalidSession};
    } catch (const std::exception& error) {
        logDefault(LogCategory::login, std::string{"The fixture session did not connect: "} + error.what());
        client.reset();
    }
    if (!client) {
        m_notice = AccountNotice{AccountNoticeKind::fixtureNotConnected};
        co_return;
    }

    // Installed by hand: no account clear before, no word syncer, a book in memory only.
    m_client = client;
    m_snapshot = std::move(account);
    m_fixtureSession = true;
    m_generation.next();
    opened(AccountOpening{.client = client,
        .id = std::string{kFixtureAccount},
        .persistentVocabulary = false,
        .syncWords = false,
        .fixture = true});

    co_await refresh();
    // Lookups get the service only once the first refresh has kept the session.
    if (m_client == client && m_hooks.attachLookups)
        m_hooks.attachLookups(client);
}

} // namespace velmora
