// Odd parity of DES key bytes: the lowest bit of each key byte is its parity
// bit, set so that every byte has an odd number of one bits.
#include <array>
#include <cstddef>

#include "keys/key_digits.h"
#include "keys/keys.h"

namespace kobalt {

namespace {

// Where the eight hex pairs of a hex key text start.
constexpr std::array<std::size_t, 8> PAIR_STARTS = {0, 3, 6, 9, 12, 15, 18, 21};

}  // namespace

// Rewrites, as two lower-case digits with the low bit flipped, each pair whose
// byte has even parity; pairs already odd keep their characters and case.
// Only pairs that lie wholly inside the text and hold two hex digits are
// looked at, so a short or malformed text is never read or written past its
// end; validate_key() and pack_keyphrase() only hand in full hex key texts.
int adjust_parity(SecretString& key_text) {
    int result = 1;
    for (const std::size_t p : PAIR_STARTS) {
        if (p + 1 >= key_text.size()) break;
        const int high = key_digits::hex_digit_value(static_cast<unsigned char>(key_text[p]));
        const int low = key_digits::hex_digit_value(static_cast<unsigned char>(key_text[p + 1]));
        if (high < 0 || low < 0) continue;
        int value = high * 16 + low;
        if (byte_parity(value) == 2) {
            value ^= 1;
            key_text[p] = key_digits::lower_hex_digit(static_cast<unsigned>(value) >> 4);
            key_text[p + 1] = key_digits::lower_hex_digit(static_cast<unsigned>(value));
            result = 0;
        }
    }
    return result;
}

// 1 for an odd number of one bits in 0 to 255, 2 for an even number (0 too):
// the powers of two from 128 down are taken out of the value while they fit.
int byte_parity(int value) {
    int count = 0;
    for (std::int16_t e = 7; e >= 0; --e) {
        const std::int16_t power = int_power(2, e);
        if (power <= value) {
            ++count;
            value -= power;
        }
        if (value == 0) break;
    }
    return (count % 2 == 1) ? 1 : 2;
}

// base to the power exponent in 16-bit two's-complement arithmetic; 1 for
// any exponent of 0 or less.
std::int16_t int_power(std::int16_t base, std::int16_t exponent) {
    std::int16_t result = 1;
    for (std::int16_t i = 0; i < exponent; ++i) {
        result = static_cast<std::int16_t>(static_cast<std::int32_t>(result) * base);
    }
    return result;
}

}  // namespace kobalt
