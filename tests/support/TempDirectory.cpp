/*
 * Guards that undo in their destructors what a test changed outside its own objects: a folder on
 * disk or an environment variable.
 */
#include "support/TempDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmora::testing {

TempDirectory::TempDirectory()
{
    // mkdtemp writes the final name over the X's, so `pattern` is the real path afterwards.
    auto pattern = (std::filesystem::temp_directory_path() / "velmora-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error{"mkdtemp failed"};
    m_path = pattern;
}

TempDirectory::~TempDirectory()
{
    // Owner rights come back first so that a folder made read-only can be emptied.
    std::error_code ignored;
    std::filesystem::permissions(
        m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
{
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

} // namespace velmora::testing
