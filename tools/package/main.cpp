// velmora-package: makes the signing key and the signed packages of the updater.
//
//   velmora-package keygen <private-key.pem>
//       writes a new Ed25519 private key (mode 0600, never replaced) and prints the
//       public key as 64 hexadecimal digits, the value of VELMORA_UPDATE_PUBLIC_KEY.
//   velmora-package build --key <private-key.pem> --identifier <bundle id>
//       --channel online|localTest --version <text> --build <number>
//       --payload <folder> --output <file.vpkg>
//       writes a package of the folder (bin/velmora and what it needs) and prints its
//       SHA-256, the digest the service announces with it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "support/Files.h"
#include "updates/AppUpdater.h"
#include "updates/PackageArchive.h"
#include "updates/PackageSignature.h"

namespace {

using namespace velmora;

int usage()
{
    std::cerr << "usage: velmora-package keygen <private-key.pem>\n"
                 "       velmora-package build --key <pem> --identifier <id> --channel online|localTest\n"
                 "                             --version <text> --build <n> --payload <folder> --output <file.vpkg>\n";
    return 2;
}

int keygen(const std::filesystem::path& output)
{
    const auto key = PackageSigningKey::generate();
    const auto pem = key.pem();
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "velmora-package: cannot create " << output << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        std::cerr << "velmora-package: cannot write " << output << "\n";
        return 1;
    }
    std::cout << publicKeyHex(key.publicKey()) << "\n";
    return 0;
}

int build(const std::map<std::string, std::string>& options)
{
    for (const char* required :
        {"--key", "--identifier", "--channel", "--version", "--build", "--payload", "--output"}) {
        if (!options.contains(required))
            return usage();
    }
    const auto& channel = options.at("--channel");
    if (channel != "online" && channel != "localTest")
        return usage();
    const auto buildNumber = AppUpdater::parseBuildNumber(options.at("--build"));
    if (buildNumber <= 0 || buildNumber == std::numeric_limits<std::int64_t>::max()) {
        std::cerr << "velmora-package: the build is a positive whole number\n";
        return 2;
    }
    const auto pem = readFileIfExists(options.at("--key"));
    if (!pem) {
        std::cerr << "velmora-package: no key at " << options.at("--key") << "\n";
        return 1;
    }
    const auto key = PackageSigningKey::fromPem(*pem);
    const std::filesystem::path payload = options.at("--payload");
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(payload / "bin" / "velmora"))) {
        std::cerr << "velmora-package: the payload has no bin/velmora\n";
        return 1;
    }
    const PackageManifest identity{.bundleIdentifier = options.at("--identifier"),
        .channel = channel,
        .version = options.at("--version"),
        .build = buildNumber};
    const std::filesystem::path output = options.at("--output");
    buildPackage(payload, identity, key, output);
    std::cout << AppUpdater::fingerprint(output) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::string{argv[1]} == "keygen")
            return keygen(argv[2]);
        if (argc >= 2 && std::string{argv[1]} == "build" && argc % 2 == 0) {
            std::map<std::string, std::string> options;
            for (int i = 2; i + 1 < argc; i += 2)
                options[argv[i]] = argv[i + 1];
            return build(options);
        }
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "velmora-package: " << error.what() << "\n";
        return 1;
    }
}
