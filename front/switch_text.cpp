#include "front/switch_text.h"

#include <algorithm>
#include <cstring>

namespace kobalt {

char raise_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string raise_case(std::string_view text) {
    std::string raised(text);
    for (char& c : raised) c = raise_letter(c);
    return raised;
}

SecretString join_switch_arguments(std::span<const std::string_view> arguments) {
    SecretString joined;
    for (const std::string_view argument : arguments) joined.append(argument);
    return joined;
}

std::vector<SwitchToken> cut_switch_text(std::string_view text) {
    std::vector<SwitchToken> tokens;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '/') {
            ++position;
            continue;
        }
        const std::size_t end = std::min(text.find('/', position), text.size());
        tokens.push_back({position, end - position});
        position = end;
    }
    return tokens;
}

std::vector<SwitchToken> key_value_ranges(std::string_view text) {
    std::vector<SwitchToken> ranges;
    for (const SwitchToken& token : cut_switch_text(text)) {
        if (token.length < 2) continue;
        if (raise_letter(text[token.offset]) != 'K' || text[token.offset + 1] != ':') continue;
        ranges.push_back({token.offset + 2, token.length - 2});
    }
    return ranges;
}

void scrub_key_arguments(std::span<char* const> switch_arguments) {
    // The joined text is only needed to find the ranges; it holds the key, so
    // it lives in a wiped string.
    std::vector<std::string_view> views;
    views.reserve(switch_arguments.size());
    for (const char* argument : switch_arguments) views.emplace_back(argument ? argument : "");
    const SecretString joined = join_switch_arguments(views);

    // Ranges and arguments both run left to right, so one walk over the two
    // maps each range onto the arguments it covers: `start` is where
    // argument `i` begins in the joined text.
    std::size_t i = 0;
    std::size_t start = 0;
    for (const SwitchToken& range : key_value_ranges(joined)) {
        const std::size_t range_end = range.offset + range.length;
        while (i < views.size()) {
            const std::size_t end = start + views[i].size();
            const std::size_t first = std::max(range.offset, start);
            const std::size_t last = std::min(range_end, end);
            if (first < last) std::memset(switch_arguments[i] + (first - start), 'x', last - first);
            if (end > range_end) break;  // the next range may begin in this argument
            start = end;
            ++i;
        }
    }
}

}  // namespace kobalt
