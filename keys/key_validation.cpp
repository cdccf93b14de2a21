// DES key text validation: a hex key "HH-HH-HH-HH-HH-HH-HH-HH" or a keyphrase
// packed into one, refused when malformed, weak or semi-weak, and forced to
// odd parity.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "keys/key_digits.h"
#include "keys/key_line.h"
#include "keys/keys.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

namespace {

constexpr std::size_t HEX_KEY_LENGTH = 23;
constexpr std::array<std::size_t, 7> HYPHEN_POSITIONS = {2, 5, 8, 11, 14, 17, 20};
constexpr std::array<std::size_t, 8> PAIR_STARTS = {0, 3, 6, 9, 12, 15, 18, 21};

int refuse(std::string_view detail) {
    report_message(MSG_KEYFORMAT);
    print_text(detail);
    return 0;
}

unsigned char ascii_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Whole-text comparison in which ASCII letters match in either case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ascii_upper(static_cast<unsigned char>(x)) == ascii_upper(static_cast<unsigned char>(y));
    });
}

template <std::size_t N>
bool matches_any(std::string_view text, const std::array<std::string_view, N>& table) {
    return std::any_of(table.begin(), table.end(), [text](std::string_view entry) { return equal_ignoring_case(text, entry); });
}

bool hyphens_in_place(std::string_view text) {
    return std::all_of(HYPHEN_POSITIONS.begin(), HYPHEN_POSITIONS.end(), [text](std::size_t p) { return text[p] == '-'; });
}

bool pairs_are_hex(std::string_view text) {
    return std::all_of(PAIR_STARTS.begin(), PAIR_STARTS.end(), [text](std::size_t p) {
        return key_digits::is_hex_digit(static_cast<unsigned char>(text[p])) &&
               key_digits::is_hex_digit(static_cast<unsigned char>(text[p + 1]));
    });
}

bool is_bare_hex_key(std::string_view text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return key_digits::is_hex_digit(static_cast<unsigned char>(c));
           });
}

}  // namespace

// The rough shape of a hex key: 21 to 25 bytes holding 5 to 9 hyphens.
int is_hex_key_form(std::string_view text) {
    const std::size_t n = text.size();
    const auto hyphens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '-'));
    return (n >= 21 && n <= 25 && hyphens >= 5 && hyphens <= 9) ? 1 : 0;
}

int validate_key(KeyRecord& record, BlockPhase direction) {
    if (record.key_type != "DES") {
        report_message(MSG_KEYTYPE);
        return 0;
    }
    if (is_hex_key_form(record.key_text) == 0) {
        const bool bare_hex = is_bare_hex_key(record.key_text);
        const bool hex_lookalike = !bare_hex && looks_like_hex_key(record.key_text);
        if (pack_keyphrase(record.key_text) == 0) return 0;
        if (bare_hex) print_text(BARE_HEX_HINT);
        if (hex_lookalike) print_text(HEX_LOOKALIKE_HINT);
        if (record.joined_from_arguments) print_text(JOINED_HINT);
    }

    const std::string_view text = record.key_text;
    if (text.size() != HEX_KEY_LENGTH) return refuse(KEY_LENGTH_DETAIL);
    if (!hyphens_in_place(text)) return refuse(KEY_HYPHEN_DETAIL);
    if (!pairs_are_hex(text)) return refuse(KEY_DIGIT_DETAIL);
    if (matches_any(text, weak_key_texts)) return refuse(KEY_WEAK_DETAIL);
    if (matches_any(text, semi_weak_key_texts)) return refuse(KEY_SEMI_WEAK_DETAIL);
    // A key that differs from a weak or semi-weak one only in its parity bits
    // is that key once its parity is adjusted: no new file is made under it.
    // Decryption takes it, so files already made under it stay readable.
    if (is_encryption(direction)) {
        SecretString adjusted = record.key_text;
        adjust_parity(adjusted);
        if (matches_any(adjusted, weak_key_texts)) return refuse(KEY_WEAK_DETAIL);
        if (matches_any(adjusted, semi_weak_key_texts)) return refuse(KEY_SEMI_WEAK_DETAIL);
    }

    if (adjust_parity(record.key_text) == 0) {
        report_message(MSG_DESPARITY);
        print_key_line(PARITY_ADJUSTED_LEAD, record.key_text);
    }
    return 1;
}

}  // namespace kobalt
