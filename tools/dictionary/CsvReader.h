#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Malformed CSV: names the line where the record that broke the rules started.
class CsvError : public std::runtime_error {
public:
    CsvError(int line, const std::string& what)
        : std::runtime_error{"line " + std::to_string(line) + ": " + what}, line{line}
    {
    }
    int line = 0;
};

// Reads RFC 4180 records from a text held in memory: fields separated by commas, records
// by CR LF (or a bare LF), a field that holds a comma, a quote or a line break quoted
// with its quotes doubled. Anything else, such as a quote inside an unquoted field or a
// lone CR, is an error rather than a guess: a source that changed shape must stop the build.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : m_text(text) { }

    // Reads the next record into `fields` (reusing their storage); false at the end of the
    // text. Throws CsvError.
    [[nodiscard]] bool next(std::vector<std::string>& fields);

    // The line the last record returned started on, counting from 1.
    [[nodiscard]] int line() const { return m_recordLine; }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
    int m_line = 1;
    int m_recordLine = 0;
};

} // namespace velmora
