// Names in their columns: measured by bytes, or by the cells of a terminal
// that reads UTF-8.
#include <cwchar>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace kobalt {
namespace {

struct Character {
    std::size_t bytes;
    std::size_t cells;
};

// The characters of `text` with their cells under the character type in
// force (set to the user's at start); nothing when it does not read `text`
// whole.
std::optional<std::vector<Character>> characters_of(std::string_view text) {
    std::vector<Character> characters;
    characters.reserve(text.size());
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) return std::nullopt;
        const std::size_t bytes = length == 0 ? 1 : length;  // 0: a NUL byte
        // A control or unknown character: shown as '?' or as the terminal's
        // one-cell stand-in.
        const int cells = ::wcwidth(character);
        characters.push_back({bytes, cells < 0 ? 1u : static_cast<std::size_t>(cells)});
        at += bytes;
    }
    return characters;
}

}  // namespace

std::size_t text_width(std::string_view text, TextMeasure measure) {
    if (measure == TextMeasure::Bytes) return text.size();
    const auto characters = characters_of(text);
    if (!characters) return text.size();
    std::size_t cells = 0;
    for (const Character& character : *characters) cells += character.cells;
    return cells;
}

std::size_t bytes_within(std::string_view text, std::size_t cells, TextMeasure measure) {
    const auto characters = measure == TextMeasure::Bytes ? std::nullopt : characters_of(text);
    if (!characters) return std::min(cells, text.size());
    std::size_t bytes = 0;
    std::size_t used = 0;
    for (const Character& character : *characters) {
        if (used + character.cells > cells) break;
        used += character.cells;
        bytes += character.bytes;
    }
    return bytes;
}

void append_column(std::string& line, std::string_view name, std::size_t width, TextMeasure measure) {
    const std::string shown = printable_name(name);
    const std::size_t used = measure == TextMeasure::Bytes ? name.size() : text_width(shown, measure);
    line.append(shown);
    if (used < width) line.append(width - used, ' ');
}

}  // namespace kobalt
