/*
 * Reads, checks and writes signed packages: xz-compressed tars holding a manifest, its signature
 * and a payload tree. Reading decompresses through a callback that feeds libarchive, verifies the
 * signature over the manifest's raw bytes, and only then decodes it and unpacks the payload,
 * holding each entry against the manifest. Writing runs the other way: a tree is described as a
 * manifest, encoded, signed and archived in the order the reader expects. The reader takes the
 * members strictly in stream order, so manifest and signature must come before the payload.
 */
#include "updates/PackageArchive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Digest.h"
#include "updates/TreeFiles.h"

namespace velmora {

namespace fs = std::filesystem;
using Kind = PackageError::Kind;

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

[[noreturn]] void refuse(Kind kind, const std::string& what)
{
    throw PackageError{kind, what};
}

// Takes the error number as an argument and reports Kind::io, which keeps disk trouble apart from
// refusals of the package's content.
[[noreturn]] void ioFailure(const std::string& what, int error)
{
    throw PackageError{Kind::io, what + ": " + std::strerror(error)};
}

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error{"SHA-256 unavailable"};
    }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    // Finalizes the context, so it is called once, after the last update().
    std::string hex()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest.data(), &length);
        return hexEncode(std::span{digest.data(), length});
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

std::string readMember(archive* reader, std::uint64_t limit)
{
    std::string bytes;
    std::array<char, 65536> buffer{};
    while (true) {
        const auto read = archive_read_data(reader, buffer.data(), buffer.size());
        if (read < 0)
            refuse(Kind::signature, std::string{"unreadable archive: "} + archive_error_string(reader));
        if (read == 0)
            return bytes;
        // Tested before the append, so the string never grows past `limit`; a member of exactly
        // `limit` bytes is accepted.
        if (bytes.size() + static_cast<std::size_t>(read) > limit)
            refuse(Kind::signature, "manifest too large");
        bytes.append(buffer.data(), static_cast<std::size_t>(read));
    }
}

// The payload-relative path of an archive name, or none when it lies outside payload/.
// The payload folder itself gives "".
std::optional<std::string> payloadPath(const char* name)
{
    if (!name)
        return std::nullopt;
    // One trailing slash is dropped, since tar folder names may carry it: "payload/bin/" gives
    // "bin". "payloads/a" shares the prefix but has no slash after it and gives none.
    std::string_view text{name};
    if (text.ends_with('/'))
        text.remove_suffix(1);
    if (text == kPayloadFolder)
        return std::string{};
    if (!text.starts_with(kPayloadFolder) || text.size() <= kPayloadFolder.size() + 1
        || text[kPayloadFolder.size()] != '/')
        return std::nullopt;
    return std::string{text.substr(kPayloadFolder.size() + 1)};
}

// write() may take fewer bytes than offered or be interrupted by a signal, so the loop goes on
// from where it stopped until nothing is left.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("write", errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Unpacks the payload entries that follow the signature into a new folder. The manifest is the
// full list: an entry that is unlisted, repeated or different is refused, and so is a listed one
// that never comes. It keeps a reference to the limits and pointers into the manifest, so both
// must outlive it.
class Extraction {
public:
    Extraction(
        archive* reader, const fs::path& destination, const PackageManifest& manifest, const PackageLimits& limits)
        : m_reader(reader), m_limits(limits)
    {
        for (const auto& entry : manifest.files)
            m_expected.emplace(entry.path, &entry);
        // mkdir() fails on an existing name, so extraction starts in an empty folder, closed to
        // other users while it fills.
        if (::mkdir(destination.c_str(), 0700) != 0)
            ioFailure("create " + destination.string(), errno);
        // Entries are created relative to this descriptor rather than by full path, so renaming
        // the destination cannot redirect them.
        m_root = Fd{::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!m_root)
            ioFailure("open " + destination.string(), errno);
    }

    void run()
    {
        archive_entry* header = nullptr;
        bool sawRoot = false;
        while (true) {
            const int status = archive_read_next_header(m_reader, &header);
            if (status == ARCHIVE_EOF)
                break;
            // Even a libarchive warning ends the extraction, because a header read only in part
            // cannot be held against the manifest.
            if (status != ARCHIVE_OK)
                refuse(Kind::signature, std::string{"unreadable archive: "} + archive_error_string(m_reader));
            const auto path = payloadPath(archive_entry_pathname(header));
            if (!path)
                refuse(Kind::signature, "entry outside the payload");
            if (path->empty()) {
                // The payload folder's own entry is not in the manifest. It may be absent, but
                // when present it must be a real folder and come once.
                if (sawRoot || archive_entry_filetype(header) != AE_IFDIR || archive_entry_hardlink(header))
                    refuse(Kind::signature, "bad payload folder entry");
                sawRoot = true;
                continue;
            }
            take(*path, header);
        }
        // take() counts each listed entry once, so equal counts mean that none is missing.
        if (m_seen != m_expected.size())
            refuse(Kind::signature, "the payload lacks listed entries");
        // Folder modes last, deepest first, so a read-only folder did not stop its contents.
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
            // Reaching a folder passes through its parents, so a parent losing its search
            // permission early would block it. mkdirat() in take() needs the parent to exist,
            // hence m_folders has parents first and the reverse walk closes children first.
            const auto folder = openTreeFolder(m_root.get(), it->first);
            if (::fchmod(folder.get(), it->second) != 0)
                ioFailure("chmod " + it->first, errno);
        }
    }

private:
    // Checks one entry against the manifest, then creates it. Name, link and mode checks come
    // first because they hold for all types; the switch adds what differs by type.
    void take(const std::string& path, archive_entry* header)
    {
        const auto found = m_expected.find(path);
        if (found == m_expected.end())
            refuse(Kind::signature, "unlisted entry " + path);
        if (found->second == nullptr)
            refuse(Kind::signature, "repeated entry " + path);
        // Nulling the pointer marks the entry as taken while its key stays, which lets a second
        // copy be told from an unlisted name.
        const auto& expected = *std::exchange(found->second, nullptr);
        ++m_seen;
        if (archive_entry_hardlink(header))
            refuse(Kind::signature, "hard link " + path);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits, so an archive that adds
        // one to a listed 0755 fails the comparison.
        const auto mode = static_cast<std::uint32_t>(archive_entry_perm(header)) & 07777;
        if (mode != expected.mode)
            refuse(Kind::signature, "mode of " + path);
        // An unset size reads as 0 and matters only for regular files, where it must equal the
        // listed size.
        const auto size = archive_entry_size_is_set(header) ? archive_entry_size(header) : 0;
        const auto slash = path.rfind('/');
        const auto leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        // For "lib/a/b.so" the leaf is "b.so" and the parent "lib/a"; a name without a slash has
        // the root itself as parent.
        const auto parentFd = openTreeFolder(m_root.get(), slash == std::string::npos ? "" : path.substr(0, slash));
        switch (archive_entry_filetype(header)) {
        case AE_IFDIR:
            if (expected.type != PackageEntryType::directory)
                refuse(Kind::signature, "type of " + path);
            if (::mkdirat(parentFd.get(), leaf.c_str(), 0700) != 0)
                ioFailure("create " + path, errno);
            // The folder stays at 0700 while its contents arrive; run() applies the listed mode at
            // the end.
            m_folders.emplace_back(path, expected.mode);
            return;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(header);
            // The target must match the signed one byte for byte. The link is created but not
            // followed here.
            if (expected.type != PackageEntryType::symlink || !target || expected.target != target)
                refuse(Kind::signature, "symlink " + path);
            if (::symlinkat(target, parentFd.get(), leaf.c_str()) != 0)
                ioFailure("symlink " + path, errno);
            return;
        }
        case AE_IFREG:
            if (expected.type != PackageEntryType::file)
                refuse(Kind::signature, "type of " + path);
            if (size < 0 || static_cast<std::uint64_t>(size) != expected.size)
                refuse(Kind::signature, "size of " + path);
            writeFile(parentFd.get(), leaf, expected);
            return;
        default:
            refuse(Kind::signature, "unsupported entry " + path);
        }
    }

    void writeFile(int parent, const std::string& leaf, const PackageEntry& expected)
    {
        // The limits are tested on the listed size before the file exists. The loop below never
        // writes more than that size, so they bound the bytes on disk too.
        if (expected.size > m_limits.maxFileBytes || m_total + expected.size > m_limits.maxTotalBytes)
            refuse(Kind::signature, "entry too large: " + expected.path);
        // O_EXCL refuses a name that already exists, so nothing is overwritten or written through
        // a link.
        const Fd file{::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!file)
            ioFailure("create " + expected.path, errno);
        Sha256 hash;
        std::uint64_t written = 0;
        while (true) {
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(m_reader, &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status != ARCHIVE_OK)
                refuse(Kind::signature, std::string{"unreadable archive: "} + archive_error_string(m_reader));
            // Sparse holes would be bytes we never hashed: the tool writes none.
            if (offset < 0 || static_cast<std::uint64_t>(offset) != written)
                refuse(Kind::signature, "sparse entry " + expected.path);
            // Tested before the write: with 10 bytes listed, blocks of 6 and 6 stop at the second,
            // since 12 exceeds 10. A single block of 6 passes here and fails the equality test
            // after the loop.
            if (written + length > expected.size)
                refuse(Kind::signature, "entry longer than listed: " + expected.path);
            hash.update(block, length);
            writeAll(file.get(), static_cast<const char*>(block), length);
            written += length;
        }
        if (written != expected.size)
            refuse(Kind::signature, "entry shorter than listed: " + expected.path);
        // The digest covers the same blocks that were written, so the file need not be read back.
        if (hash.hex() != expected.sha256)
            refuse(Kind::signature, "digest of " + expected.path);
        // Setting the mode through the open descriptor sidesteps the umask, and doing it last lets
        // a file listed as read-only be filled first.
        if (::fchmod(file.get(), expected.mode) != 0)
            ioFailure("chmod " + expected.path, errno);
        m_total += written;
    }

    archive* m_reader;
    const PackageLimits& m_limits;
    // Keyed by payload path; a null pointer marks an entry already extracted.
    std::map<std::string, const PackageEntry*, std::less<>> m_expected;
    std::size_t m_seen = 0;
    std::uint64_t m_total = 0;
    Fd m_root;
    // Folders in the order they were created, with the modes still to be applied.
    std::vector<std::pair<std::string, std::uint32_t>> m_folders;
};

// The xz stream of a package, decompressed on several threads (liblzma's threaded decoder;
// libarchive's own xz reader uses one) and handed to libarchive as a plain tar. Memory is
// bounded: a stream that needs more than kDecoderMemory fails instead of growing.
class XzSource {
public:
    explicit XzSource(const fs::path& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), m_input(1 << 20), m_output(1 << 20)
    {
        if (!m_fd)
            refuse(Kind::noApp, "cannot open the package: " + std::string{std::strerror(errno)});
        lzma_mt options{};
        // hardware_concurrency() may answer 0 when it does not know, which becomes 1 thread; 16
        // cores give 4.
        options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        // Reaching the threading limit makes liblzma use fewer threads, while the stop limit makes
        // decoding fail, which next() reports as damage.
        options.memlimit_threading = kDecoderMemory;
        options.memlimit_stop = kDecoderMemory;
        if (lzma_stream_decoder_mt(&m_stream, &options) != LZMA_OK)
            throw std::runtime_error{"no xz decoder"};
    }
    ~XzSource() { lzma_end(&m_stream); }
    XzSource(const XzSource&) = delete;
    XzSource& operator=(const XzSource&) = delete;

    // libarchive's read callback: a positive result is the number of bytes at `*buffer`, 0 is the
    // end and a negative one a failure. The error text is set here because libarchive passes it on
    // through archive_error_string().
    static la_ssize_t read(archive* reader, void* self, const void** buffer)
    {
        const auto produced = static_cast<XzSource*>(self)->next(buffer);
        if (produced < 0)
            archive_set_error(reader, produced == kReadFailed ? EIO : EINVAL, "%s", what(produced));
        return produced;
    }

    // Decodes what the tar reader left, to the stream's end: a cut or damaged package may
    // still hold the whole tar, and only the stream's own check and index show it.
    void finish()
    {
        // Each call overwrites the buffer libarchive was last given, so this runs only once the
        // tar has been read to its end.
        while (!m_ended) {
            const void* ignored = nullptr;
            if (const auto produced = next(&ignored); produced < 0)
                refuse(Kind::signature, std::string{"unreadable archive: "} + what(produced));
        }
    }

private:
    // 512 shifted left by 20 bits is 536870912 bytes, or 512 MiB.
    static constexpr std::uint64_t kDecoderMemory = 512u << 20;
    // Both failure codes are negative, so neither can be taken for a byte count or for the 0 that
    // means the end.
    static constexpr la_ssize_t kReadFailed = -1;
    static constexpr la_ssize_t kDamaged = -2;

    static const char* what(la_ssize_t failure)
    {
        return failure == kReadFailed ? "cannot read the package" : "damaged xz stream";
    }

    la_ssize_t next(const void** buffer)
    {
        // The one output buffer is reused on every call, so the bytes handed out before are valid
        // only until the next call.
        m_stream.next_out = m_output.data();
        m_stream.avail_out = m_output.size();
        // liblzma may consume input, such as a stream header, without producing anything.
        // Returning 0 then would look like the end to libarchive, so the loop runs until there is
        // a byte of output or the stream ends.
        while (m_stream.avail_out == m_output.size() && !m_ended) {
            if (m_stream.avail_in == 0 && !m_inputEnded) {
                const auto got = ::read(m_fd.get(), m_input.data(), m_input.size());
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return kReadFailed;
                // An empty read switches lzma_code() to LZMA_FINISH. A stream cut short then gives
                // an error instead of waiting for more input, and comes out as kDamaged.
                m_inputEnded = got == 0;
                m_stream.next_in = m_input.data();
                m_stream.avail_in = static_cast<std::size_t>(got);
            }
            const auto status = lzma_code(&m_stream, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
            if (status == LZMA_STREAM_END) {
                // Later calls skip the loop and return 0, which is how the end reaches libarchive.
                m_ended = true;
            } else if (status != LZMA_OK) {
                return kDamaged;
            }
        }
        *buffer = m_output.data();
        return static_cast<la_ssize_t>(m_output.size() - m_stream.avail_out);
    }

    Fd m_fd;
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_output;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_inputEnded = false;
    bool m_ended = false;
};

struct PackageReader {
    // Held by pointer so that its address, which libarchive keeps, stays the same when the
    // PackageReader is moved.
    std::unique_ptr<XzSource> source;
    ReadArchive handle{nullptr, &archive_read_free}; // freed first: it reads from `source`

    [[nodiscard]] archive* get() const { return handle.get(); }
};

PackageReader openForReading(const fs::path& path)
{
    PackageReader reader;
    reader.source = std::make_unique<XzSource>(path);
    reader.handle.reset(archive_read_new());
    if (!reader.handle)
        throw std::bad_alloc{};
    // Only the one format we write: no other decompressor or archive parser is reachable.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), reader.source.get(), nullptr, &XzSource::read, nullptr) != ARCHIVE_OK)
        refuse(Kind::noApp, std::string{"not a package: "} + archive_error_string(reader.get()));
    return reader;
}

// The next header's name and type, or none at the end.
archive_entry* nextHeader(archive* reader)
{
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(reader, &header);
    if (status == ARCHIVE_EOF)
        return nullptr;
    // Warnings are refused as well. This serves the two members before the payload and reports
    // noApp, where Extraction reports the same trouble as a signature failure.
    if (status != ARCHIVE_OK)
        refuse(Kind::noApp, std::string{"unreadable package: "} + archive_error_string(reader));
    return header;
}

// A null header, meaning the end of the archive, answers false, so callers can pass the result of
// nextHeader() straight in.
bool isRegularNamed(archive_entry* header, std::string_view name)
{
    const char* path = header ? archive_entry_pathname(header) : nullptr;
    return path && name == path && archive_entry_filetype(header) == AE_IFREG && !archive_entry_hardlink(header);
}

} // namespace

// The checks run from the outside in: signature, then manifest syntax, then identity, build,
// channel and entry count, and the destination is created only after all of them. The returned
// manifest therefore describes a tree that was checked in full.
PackageManifest extractPackage(const fs::path& archivePath, const fs::path& destination,
    const PackageExpectation& expectation, const PackageLimits& limits)
{
    const auto reader = openForReading(archivePath);
    if (!isRegularNamed(nextHeader(reader.get()), kManifestName))
        refuse(Kind::noApp, "no manifest");
    const auto manifestText = readMember(reader.get(), limits.maxManifestBytes);
    if (!isRegularNamed(nextHeader(reader.get()), kSignatureName))
        refuse(Kind::signature, "no signature");
    // A longer signature is refused while being read; a shorter one is left to the verification.
    const auto signature = readMember(reader.get(), kSignatureBytes);
    // Without a public key every package is refused. The signature covers the raw text, so nothing
    // unsigned reaches the JSON decoder.
    if (!expectation.publicKey || !verifyPackageSignature(*expectation.publicKey, manifestText, signature))
        refuse(Kind::signature, "bad signature");

    PackageManifest manifest;
    try {
        manifest = decodePackageManifest(manifestText);
    } catch (const std::exception& error) {
        refuse(Kind::signature, std::string{"bad manifest: "} + error.what());
    }
    if (manifest.bundleIdentifier != expectation.bundleIdentifier)
        refuse(Kind::noApp, "another application: " + manifest.bundleIdentifier);
    // An equal build is refused too: when 120 runs, 120 fails and 121 passes. When the running
    // build is the largest number, no package passes.
    if (manifest.build <= expectation.runningBuild)
        refuse(Kind::notNewer, "build " + std::to_string(manifest.build) + " is not newer");
    // An expectation without a channel accepts a package of either kind.
    if (expectation.channel && manifest.channel != *expectation.channel)
        refuse(Kind::signature, "another channel: " + manifest.channel);
    if (manifest.files.size() > limits.maxEntries)
        refuse(Kind::signature, "too many entries");

    try {
        Extraction extraction{reader.get(), destination, manifest, limits};
        extraction.run();
        // Runs after the files are written but before success is reported, so damage found at the
        // stream's end still removes the tree below.
        reader.source->finish();
    } catch (...) {
        removeTree(destination);
        throw;
    }
    return manifest;
}

// Writes the members in the order given and checks nothing about their names or types, so keeping
// to the package layout is up to the caller.
void writeArchive(const fs::path& output, const std::vector<ArchiveMember>& members, int xzLevel)
{
    WriteArchive writer{archive_write_new(), &archive_write_free};
    if (!writer)
        throw std::bad_alloc{};
    // Warnings are tolerated when writing, unlike when reading.
    const auto check = [&](int status, const char* what) {
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            throw std::runtime_error{std::string{what} + ": " + archive_error_string(writer.get())};
    };
    check(archive_write_add_filter_xz(writer.get()), "xz");
    check(archive_write_set_filter_option(writer.get(), "xz", "compression-level", std::to_string(xzLevel).c_str()),
        "xz level");
    archive_write_set_filter_option(writer.get(), "xz", "threads", "0"); // older libarchive: one thread
    check(archive_write_set_format_pax_restricted(writer.get()), "pax");
    check(archive_write_open_filename(writer.get(), output.c_str()), "open");
    for (const auto& member : members) {
        const Entry entry{archive_entry_new(), &archive_entry_free};
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_perm(entry.get(), member.mode);
        // A fixed time keeps the moment of packaging out of the headers.
        archive_entry_set_mtime(entry.get(), 0, 0);
        std::string content;
        switch (member.type) {
        case ArchiveMember::Type::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveMember::Type::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.linkTarget.c_str());
            break;
        // extractPackage() refuses hard links, fifos and devices, and packageMembers() does not
        // produce them.
        case ArchiveMember::Type::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), member.linkTarget.c_str());
            break;
        case ArchiveMember::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A tar header precedes its data, so the size has to be known before the first byte of
            // the source is read.
            archive_entry_set_size(entry.get(),
                member.source ? static_cast<la_int64_t>(fs::file_size(*member.source))
                              : static_cast<la_int64_t>(member.content.size()));
            for (const auto& [offset, length] : member.dataRegions)
                archive_entry_sparse_add_entry(entry.get(), offset, length);
            break;
        case ArchiveMember::Type::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case ArchiveMember::Type::characterDevice:
        case ArchiveMember::Type::blockDevice:
            archive_entry_set_filetype(
                entry.get(), member.type == ArchiveMember::Type::blockDevice ? AE_IFBLK : AE_IFCHR);
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
            break;
        }
        check(archive_write_header(writer.get(), entry.get()), "header");
        // Only regular files carry data; for the other types the header is the whole entry.
        if (member.type != ArchiveMember::Type::file)
            continue;
        if (!member.source) {
            if (!member.content.empty()
                && archive_write_data(writer.get(), member.content.data(), member.content.size()) < 0)
                throw std::runtime_error{archive_error_string(writer.get())};
            continue;
        }
        const Fd source{::open(member.source->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (!source)
            throw std::runtime_error{"cannot read " + member.source->string()};
        std::vector<char> buffer(1 << 20);
        while (true) {
            const auto read = ::read(source.get(), buffer.data(), buffer.size());
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                throw std::runtime_error{"cannot read " + member.source->string()};
            if (read == 0)
                break;
            if (archive_write_data(writer.get(), buffer.data(), static_cast<std::size_t>(read)) < 0)
                throw std::runtime_error{archive_error_string(writer.get())};
        }
    }
    // Closing flushes the compressor and the file, so a full disk may show only here.
    check(archive_write_close(writer.get()), "close");
}

PackageManifest describeTree(const fs::path& payload)
{
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator{payload}; it != fs::recursive_directory_iterator{}; ++it)
        paths.push_back(it->path().lexically_relative(payload));
    // Directory iteration has no fixed order. Sorting makes the list repeatable and puts a folder
    // before its contents, as "lib" is a prefix of "lib/a"; Extraction relies on that to find each
    // parent in place.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    PackageManifest manifest;
    for (const auto& relative : paths) {
        const auto full = payload / relative;
        // Describes a link itself, not what it points at.
        const auto status = fs::symlink_status(full);
        PackageEntry entry{
            .path = relative.generic_string(), .mode = static_cast<std::uint32_t>(status.permissions()) & 0777};
        if (fs::is_symlink(status)) {
            entry.type = PackageEntryType::symlink;
            entry.target = fs::read_symlink(full).string();
            // A link's size is the length of its target: "../lib/a" gives 8. Its mode is fixed, so
            // it does not depend on what the file system reports.
            entry.size = entry.target.size();
            entry.mode = 0777;
        } else if (fs::is_directory(status)) {
            entry.type = PackageEntryType::directory;
        } else if (fs::is_regular_file(status)) {
            entry.type = PackageEntryType::file;
            entry.size = fs::file_size(full);
            entry.sha256 = fileSha256(full);
        } else {
            throw std::runtime_error{"not a file, folder or symlink: " + full.string()};
        }
        manifest.files.push_back(std::move(entry));
    }
    return manifest;
}

std::vector<ArchiveMember> packageMembers(
    const fs::path& payload, const std::string& manifestText, const std::string& signature)
{
    // The members come from the manifest text, not from a new look at the folder, so the archive
    // holds just the entries that were signed.
    const auto manifest = decodePackageManifest(manifestText);
    std::vector<ArchiveMember> members{
        {.name = std::string{kManifestName}, .mode = 0644, .content = manifestText},
        {.name = std::string{kSignatureName}, .mode = 0644, .content = signature},
        {.name = std::string{kPayloadFolder} + "/", .type = ArchiveMember::Type::directory, .mode = 0755},
    };
    for (const auto& entry : manifest.files) {
        ArchiveMember member{.name = std::string{kPayloadFolder} + "/" + entry.path, .mode = entry.mode};
        switch (entry.type) {
        case PackageEntryType::file:
            member.source = payload / entry.path;
            break;
        case PackageEntryType::directory:
            member.type = ArchiveMember::Type::directory;
            // Tar's usual mark of a folder; payloadPath() strips it again before the name is
            // looked up.
            member.name += '/';
            break;
        case PackageEntryType::symlink:
            member.type = ArchiveMember::Type::symlink;
            member.linkTarget = entry.target;
            break;
        }
        members.push_back(std::move(member));
    }
    return members;
}

PackageManifest buildPackage(const fs::path& payload, PackageManifest identity, const PackageSigningKey& key,
    const fs::path& output, int xzLevel)
{
    // Whatever file list the caller passed in `identity` is replaced; its other fields are kept.
    identity.files = describeTree(payload).files;
    const auto text = encodePackageManifest(identity);
    // The manifest must read back as written: a tree the updater would refuse is refused here.
    const auto checked = decodePackageManifest(text);
    // The same string is signed and archived, because encoding it again could change bytes and
    // break the signature. The payload files are read a second time here, so one that changed
    // since describeTree() gives a package that extractPackage() refuses.
    writeArchive(output, packageMembers(payload, text, key.sign(text)), xzLevel);
    return checked;
}

} // namespace velmora
