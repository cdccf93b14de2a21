// Keyphrases that look like a hex key written another way.
#include <cstddef>
#include <string_view>

#include "keys/key_digits.h"
#include "keys/keys.h"

namespace kobalt {
namespace {

constexpr std::size_t KEY_PAIRS = 8;
constexpr std::size_t MIN_PAIRS = 4;

// A blank or an ASCII punctuation character.
bool is_separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    const bool letter_or_digit = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    return u == ' ' || (u > ' ' && u < 0x7F && !letter_or_digit);
}

}  // namespace

bool looks_like_hex_key(std::string_view text) {
    const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
    if (prefixed) text.remove_prefix(2);
    if (text.size() < 2) return false;
    // Pairs of hex digits, all joined directly or all by one and the same
    // separator.
    const bool separated = text.size() > 2 && is_separator(text[2]);
    const std::size_t step = separated ? 3 : 2;
    if ((text.size() + (separated ? 1 : 0)) % step != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += step) {
        if (!key_digits::is_hex_digit(static_cast<unsigned char>(text[at])) ||
            !key_digits::is_hex_digit(static_cast<unsigned char>(text[at + 1])))
            return false;
        if (separated && at + 2 < text.size() && text[at + 2] != text[2]) return false;
    }
    const std::size_t pairs = (text.size() + (separated ? 1 : 0)) / step;
    if (pairs < MIN_PAIRS) return false;
    // Bare digits with no prefix: sixteen have a hint of their own, and a
    // shorter run is as likely a number as a key.
    if (!prefixed && !separated) return pairs > KEY_PAIRS;
    return true;
}

}  // namespace kobalt
