#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keys/keys.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The character at `position`, or '\0' behind the end of the text.
char char_at(std::string_view text, std::size_t position) {
    return position < text.size() ? text[position] : '\0';
}

std::size_t byte_count(int bits) { return bits > 0 ? static_cast<std::size_t>(bits) / 8 : 0; }

// Where the pairs for `bits` end in `text` (behind the '-' that may follow
// every pair but the last); nothing when a pair is missing or broken.
std::optional<std::size_t> end_of_hex_bytes(std::string_view text, int bits) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < byte_count(bits); ++i) {
        if (i > 0 && char_at(text, position) == '-') ++position;
        if (!hex_digit(char_at(text, position)) || !hex_digit(char_at(text, position + 1))) return std::nullopt;
        position += 2;
    }
    return position;
}

}  // namespace

void parse_hex_bytes(std::span<std::uint8_t> output, std::string_view text, int bits) {
    const std::size_t count = std::min(byte_count(bits), output.size());
    std::size_t position = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A pair gives the value of its leading hex digits (none: 0). Checked
        // texts always hold two digits; nothing behind the text is read.
        std::uint8_t value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::optional<std::uint8_t> digit = hex_digit(char_at(text, position + k));
            if (!digit) break;
            value = static_cast<std::uint8_t>(value * 16 + *digit);
        }
        output[i] = value;
        position += 2;
        if (char_at(text, position) == '-') ++position;
    }
}

bool is_hex_byte_text(std::string_view text, int bits) { return end_of_hex_bytes(text, bits).has_value(); }

bool is_vector_text(std::string_view text) { return end_of_hex_bytes(text, 64) == text.size(); }

int validate_vector(std::string_view text) {
    if (is_vector_text(text)) return 1;
    report_message(MSG_VECFORMAT);
    print_text(VECTOR_FORMAT_DETAIL);
    return 0;
}

}  // namespace kobalt
