// Keyphrase packing: a free-text phrase of 8 to 64 bytes becomes a hex key
// text. The phrase is folded onto eight bytes by XOR, each byte is multiplied
// by its position's constant modulo 255, and the result is written as
// "hh-hh-hh-hh-hh-hh-hh-hh" with odd parity.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "keys/key_digits.h"
#include "keys/key_line.h"
#include "keys/keys.h"
#include "platform/secret.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

// Part of the file format: every file encrypted under a keyphrase depends on
// these eight values, so they never change. Each is coprime to 255 = 3 * 5 * 17,
// so b -> b * M mod 255 is one to one on the residues 0 to 254 and the product
// loses nothing but what the modulus itself merges (0 and 255). Position 0
// forms the product exactly; positions 1 to 7 form it in 16 bits, so their
// multipliers stay at or below 128: 255 * 128 = 32640 never leaves the
// positive signed 16-bit range and no position wraps. All eight differ, also
// modulo 255, so no two positions share a mapping.
const std::array<std::uint16_t, 8> packing_multipliers = {251, 127, 113, 109, 103, 97, 89, 83};

namespace {

constexpr std::size_t KEY_BYTES = 8;
constexpr std::size_t MIN_PHRASE = 8;
constexpr std::size_t MAX_PHRASE = 64;
constexpr std::size_t HEX_KEY_LENGTH = 23;

// Writes the eight bytes as lower-case hex pairs joined by '-'.
void format_key_text(SecretString& key_text, const std::array<std::uint8_t, KEY_BYTES>& bytes) {
    key_text.assign(HEX_KEY_LENGTH, '-');
    for (std::size_t k = 0; k < KEY_BYTES; ++k) {
        key_text[3 * k] = key_digits::lower_hex_digit(bytes[k] >> 4);
        key_text[3 * k + 1] = key_digits::lower_hex_digit(bytes[k]);
    }
}

}  // namespace

std::uint8_t multiply_key_byte(std::uint8_t value, std::size_t position, std::uint16_t multiplier) {
    const std::uint32_t product = std::uint32_t{value} * multiplier;
    if (position == 0) return static_cast<std::uint8_t>(product % 255);
    // Only the low 16 bits remain, read as two's complement; % truncates
    // toward zero, so the remainder has the sign of v and the byte is its
    // low 8 bits (r + 256 when r is negative).
    const auto v = static_cast<std::int16_t>(product & 0xFFFFu);
    const int r = v % 255;
    return static_cast<std::uint8_t>(r & 0xFF);
}

int pack_keyphrase(SecretString& key_text) {
    const std::size_t n = key_text.size();
    if (n < MIN_PHRASE) {
        report_message(MSG_KEYFORMAT);
        print_text(PHRASE_SHORT_DETAIL);
        return 0;
    }
    if (n > MAX_PHRASE) {
        report_message(MSG_KEYFORMAT);
        print_text(PHRASE_LONG_DETAIL);
        return 0;
    }

    // Byte k is the XOR of the phrase bytes at k, k + 8, k + 16, ...
    std::array<std::uint8_t, KEY_BYTES> bytes{};
    for (std::size_t p = 0; p < n; ++p) bytes[p % KEY_BYTES] ^= static_cast<unsigned char>(key_text[p]);
    for (std::size_t k = 0; k < KEY_BYTES; ++k) bytes[k] = multiply_key_byte(bytes[k], k, packing_multipliers[k]);

    // Clear the phrase where it stands before the text is rewritten, so no
    // copy of it is left in a buffer that the rewrite gives up.
    std::fill(key_text.begin(), key_text.end(), '\0');
    format_key_text(key_text, bytes);
    wipe_memory(bytes.data(), bytes.size(), 0);

    adjust_parity(key_text);  // a packed key shows no parity message
    print_key_line(PHRASE_PACKED_LEAD, key_text);
    return 1;
}

}  // namespace kobalt
