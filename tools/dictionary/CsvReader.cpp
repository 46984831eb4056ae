/*
 * Cuts one record per call out of the text by moving a position forward, and counts line feeds on
 * the way so that errors can name a line. Each turn of the outer loop reads one field and then the
 * separator that decides whether the record goes on.
 */
#include "CsvReader.h"

#include <algorithm>

namespace velmora {

bool CsvReader::next(std::vector<std::string>& fields)
{
    if (m_position >= m_text.size())
        return false;
    m_recordLine = m_line;
    std::size_t count = 0;
    const auto size = m_text.size();
    while (true) {
        if (count == fields.size())
            fields.emplace_back();
        auto& field = fields[count++];
        field.clear();
        if (m_position < size && m_text[m_position] == '"') {
            ++m_position;
            while (true) {
                const auto quote = m_text.find('"', m_position);
                if (quote == std::string_view::npos)
                    throw CsvError{m_recordLine, "unterminated quoted field"};
                const auto run = m_text.substr(m_position, quote - m_position);
                // Line breaks inside quotes belong to the field but still count as lines, or later
                // records would report the wrong one.
                m_line += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
                field.append(run);
                m_position = quote + 1;
                // A doubled quote stands for one: "a""b" reads as a"b.
                if (m_position < size && m_text[m_position] == '"') {
                    field.push_back('"');
                    ++m_position;
                    continue;
                }
                break;
            }
            if (m_position < size && m_text[m_position] != ',' && m_text[m_position] != '\r'
                && m_text[m_position] != '\n')
                throw CsvError{m_recordLine, "text after a closing quote"};
        } else {
            const auto stop = std::min(m_text.find_first_of(",\r\n\"", m_position), size);
            if (stop < size && m_text[stop] == '"')
                throw CsvError{m_recordLine, "quote inside an unquoted field"};
            field.assign(m_text.substr(m_position, stop - m_position));
            m_position = stop;
        }
        // The last record needs no line break. After a final comma this is reached with an empty
        // field, so "a," gives two fields.
        if (m_position >= size) {
            fields.resize(count);
            return true;
        }
        const char separator = m_text[m_position++];
        if (separator == ',')
            continue;
        if (separator == '\r') {
            if (m_position >= size || m_text[m_position] != '\n')
                throw CsvError{m_recordLine, "carriage return without a line feed"};
            ++m_position;
        }
        ++m_line;
        // Drops fields left over from a longer record before.
        fields.resize(count);
        return true;
    }
}

} // namespace velmora
