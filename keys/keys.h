// Key handling: the written forms of keys, vectors and mode names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "des/des.h"
#include "platform/secret.h"

namespace kobalt {

// The key handed to validate_key(); key_text is rewritten in place.
struct KeyRecord {
    std::string key_type;
    SecretString key_text;
    // The command line joined the key from several arguments, dropping the
    // blanks between them.
    bool joined_from_arguments = false;
};

// Accepts (1) or refuses (0, reason printed) the key text: a keyphrase is
// packed first (with hints under the packed key when it is 16 bare hex
// digits, looks like a hex key written another way, or was joined from
// several arguments); a hex key
// "HH-HH-HH-HH-HH-HH-HH-HH" is checked for length, hyphens, hex digits, weak
// and semi-weak keys, then forced to odd parity. For encryption a key that
// is weak or semi-weak only after its parity adjustment is refused as well.
int validate_key(KeyRecord& record, BlockPhase direction);
// 1 when the text has 21 to 25 bytes and 5 to 9 hyphens: read as a hex key.
int is_hex_key_form(std::string_view text);
// True for a keyphrase written like a hex key in another way, which gets a
// hint under its packed key: after an optional "0x" or "0X", four or more
// pairs of hex digits, all separated by one and the same blank or ASCII
// punctuation character ("01:23:45:67:89:ab:cd:ef", seven or nine pairs
// joined by '-'), or all written together after "0x", or more than eight
// pairs written together without it (sixteen digits have a hint of their own;
// fewer are as likely a number).
bool looks_like_hex_key(std::string_view text);
// Packs a keyphrase of 8 to 64 bytes into a lower-case hex key text with odd
// parity and prints it (masked into a file or a pipe); 0 (text unchanged,
// reason printed) otherwise.
int pack_keyphrase(SecretString& key_text);
// One key byte of a packed keyphrase: `value` times `multiplier`, reduced
// modulo 255. Position 0 uses the exact product; positions 1 to 7 keep only
// its low 16 bits, read as a signed value, and take the low 8 bits of the
// remainder that truncates toward zero.
std::uint8_t multiply_key_byte(std::uint8_t value, std::size_t position, std::uint16_t multiplier);
// Rewrites each even-parity pair as lower-case hex with its low bit flipped;
// 1 when nothing changed, 0 otherwise.
int adjust_parity(SecretString& key_text);
// 1 for an odd number of one bits in 0 to 255, 2 for an even number.
int byte_parity(int value);
// base to the power exponent in 16-bit arithmetic; 1 for exponent <= 0.
std::int16_t int_power(std::int16_t base, std::int16_t exponent);

// The DES weak and semi-weak keys as hex key texts, in the order tested.
extern const std::array<std::string_view, 4> weak_key_texts;
extern const std::array<std::string_view, 12> semi_weak_key_texts;
// Fixed per-position multipliers of keyphrase packing; part of the file format.
extern const std::array<std::uint16_t, 8> packing_multipliers;

// Hex byte text: a pair of hex digits per byte, each optionally followed by
// '-'. Writes bits / 8 bytes; never reads past the end of `text`.
void parse_hex_bytes(std::span<std::uint8_t> output, std::string_view text, int bits);
// True when `text` begins with the pairs parse_hex_bytes() reads for `bits`.
bool is_hex_byte_text(std::string_view text, int bits);
// True when `text` is exactly eight such pairs, nothing before or after.
bool is_vector_text(std::string_view text);
// Refuses a vector text that is not exactly eight hex pairs in that form: prints
// "ERROR: VECFORMAT, vector format error" and a line showing the form, and
// returns 0; returns 1 when the text is usable.
int validate_vector(std::string_view text);
// The mode number of an upper-case mode name; CipherMode::None otherwise.
CipherMode parse_mode(std::string_view text);

}  // namespace kobalt
