#pragma once

// What every fuzz target shares: its entry point and the way a broken contract ends the
// run. A broken contract aborts, so libFuzzer keeps the input and the replay test fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace velmora::fuzz {

[[noreturn]] inline void broken(std::string_view what)
{
    std::fprintf(stderr, "contract broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void expect(bool holds, std::string_view what)
{
    if (!holds)
        broken(what);
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Reads an input piece by piece: a selector byte, small numbers, then the rest as text.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) { }

    [[nodiscard]] std::uint8_t byte()
    {
        if (m_position >= m_size)
            return 0;
        return m_data[m_position++];
    }
    // Four bytes, little-endian, as a signed number.
    [[nodiscard]] std::int32_t int32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(value);
    }
    // Text up to the next NUL byte (or the end).
    [[nodiscard]] std::string_view piece()
    {
        const auto start = m_position;
        while (m_position < m_size && m_data[m_position] != 0)
            ++m_position;
        const auto piece = std::string_view{reinterpret_cast<const char*>(m_data + start), m_position - start};
        if (m_position < m_size)
            ++m_position;
        return piece;
    }
    [[nodiscard]] std::size_t remaining() const { return m_size - m_position; }
    [[nodiscard]] std::string_view rest()
    {
        const auto rest = std::string_view{reinterpret_cast<const char*>(m_data + m_position), m_size - m_position};
        m_position = m_size;
        return rest;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

} // namespace velmora::fuzz
