// Fuzz target: key text validation with keyphrase packing and parity
// adjustment. The input up to its first NUL is the /K: text (a leading '~' is
// dropped and asks for a key type other than "DES"). validate_key() is
// compared with a plain model of the rules: result, rewritten key text and
// console text; an accepted key must be a hex key text with odd parity in
// every byte. Every input is validated for encryption and for decryption,
// each with and without the joined-from-several-arguments flag, each on a
// terminal (key lines show the key) and off one (masked, with a note). A key that
// differs from a weak or semi-weak one only in its parity bits is refused for
// encryption and accepted for decryption (files made under it stay readable).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keys/keys.h"
#include "report/report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support.h"

namespace kobalt::fuzz {
namespace {

constexpr std::string_view KEYFORMAT = "\nERROR: KEYFORMAT, key format error\n";
constexpr std::string_view FORMAT_HINT = "Format is: HH-HH-HH-HH-HH-HH-HH-HH";

// The weak and semi-weak DES keys (FIPS PUB 74) as bytes.
constexpr std::array<std::uint64_t, 16> REFUSED_KEYS = {
    0x0101010101010101, 0x1F1F1F1F0E0E0E0E, 0xE0E0E0E0F1F1F1F1, 0xFEFEFEFEFEFEFEFE,
    0xE0FEE0FEF1FEF1FE, 0xFEE0FEE0FEF1FEF1, 0x1FFE1FFE0EFE0EFE, 0x01FE01FE01FE01FE,
    0x1FE01FE00EF10EF1, 0x01E001E001F101F1, 0xFE1FFE1FFE0EFE0E, 0xE01FE01FF10EF10E,
    0xFE01FE01FE01FE01, 0xE001E001F101F101, 0x011F011F010E010E, 0x1F011F010E010E01,
};


struct ModelResult {
    int result = 0;
    std::string key_text;
    std::string output;
};

std::string hex_pair(unsigned value) {
    constexpr std::string_view digits = "0123456789abcdef";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

std::uint64_t key_bytes(std::string_view text) {
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < 8; ++k)
        bytes = (bytes << 8) | static_cast<unsigned>(hex_value(text[3 * k]) * 16 + hex_value(text[3 * k + 1]));
    return bytes;
}

// Position 0 exactly; positions 1 to 7 in signed 16-bit arithmetic.
std::uint8_t multiply(std::uint8_t value, std::size_t position, std::uint16_t multiplier) {
    const std::uint32_t product = std::uint32_t{value} * multiplier;
    if (position == 0) return static_cast<std::uint8_t>(product % 255);
    const std::int32_t low = static_cast<std::int32_t>(product & 0xFFFF);
    const std::int32_t v = low >= 0x8000 ? low - 0x10000 : low;
    const std::int32_t r = v % 255;  // truncates toward zero
    return static_cast<std::uint8_t>(r < 0 ? r + 256 : r);
}

constexpr std::string_view BARE_HEX_HINT =
    "Note: 16 hex digits without hyphens are a keyphrase; a hex key is written HH-HH-HH-HH-HH-HH-HH-HH\n";
constexpr std::string_view JOINED_HINT =
    "Note: the keyphrase was joined from several arguments and the blanks between them were dropped; "
    "quote it to keep them: /K:\"my key phrase\"\n";

constexpr std::string_view LOOKALIKE_HINT =
    "Note: this keyphrase looks like a hex key but is not written as one, so it was packed as a keyphrase; "
    "a hex key is eight pairs written HH-HH-HH-HH-HH-HH-HH-HH\n";
constexpr std::string_view MASKED_NOTE =
    "Note: the key is not written into files or pipes; run kobalt on a terminal to see it\n";

// A key line: the key on a terminal, masked with a note elsewhere.
std::string key_line(std::string_view lead, const std::string& key, bool terminal) {
    if (terminal) return std::string(lead) + key + "\n";
    return std::string(lead) + "xx-xx-xx-xx-xx-xx-xx-xx\n" + std::string(MASKED_NOTE);
}

// Written like a hex key another way: an optional 0x, then hex digit groups;
// with separators, every group a pair, one separator (blank or ASCII
// punctuation) throughout and four pairs or more; without, an even number of
// digits, four pairs or more, and more than eight unless after 0x.
bool hex_lookalike(std::string_view text) {
    bool prefixed = false;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        prefixed = true;
    }
    std::vector<std::size_t> groups{0};
    std::string separators;
    for (const char c : text) {
        if (is_hex_digit(c)) {
            ++groups.back();
        } else {
            separators += c;
            groups.push_back(0);
        }
    }
    if (separators.empty()) {
        const std::size_t digits = groups.front();
        if (digits % 2 != 0 || digits / 2 < 4) return false;
        return prefixed || digits / 2 > 8;
    }
    for (const std::size_t group : groups)
        if (group != 2) return false;
    for (const char c : separators)
        if (c != separators.front()) return false;
    const auto u = static_cast<unsigned char>(separators.front());
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!(u == ' ' || (u > ' ' && u < 0x7F && !letter && !(u >= '0' && u <= '9')))) return false;
    return groups.size() >= 4;
}

ModelResult model(std::string_view key_type, const std::string& typed, bool encrypt, bool joined, bool terminal) {
    ModelResult m;
    m.key_text = typed;
    if (key_type != "DES") {
        m.output = "\nERROR: KEYTYPE, invalid key type\n";
        return m;
    }
    const std::size_t n = typed.size();
    std::size_t hyphens = 0;
    for (const char c : typed) hyphens += c == '-';
    std::string text = typed;
    if (!(n >= 21 && n <= 25 && hyphens >= 5 && hyphens <= 9)) {
        if (n < 8) {
            m.output = std::string(KEYFORMAT) + "\nDES keyphrase is too short - increase length";
            return m;
        }
        if (n > 64) {
            m.output = std::string(KEYFORMAT) + "\nDES keyphrase is too long - decrease length";
            return m;
        }
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t p = 0; p < n; ++p) bytes[p % 8] ^= static_cast<std::uint8_t>(typed[p]);
        text.clear();
        for (std::size_t k = 0; k < 8; ++k) {
            std::uint8_t b = multiply(bytes[k], k, packing_multipliers[k]);
            if (std::popcount(b) % 2 == 0) b ^= 1;
            text += (k ? "-" : "") + hex_pair(b);
        }
        m.key_text = text;
        m.output = key_line("\nDES keyphrase packed to: ", text, terminal);
        bool bare_hex = n == 16;
        for (const char c : typed) bare_hex = bare_hex && is_hex_digit(c);
        if (bare_hex) m.output += BARE_HEX_HINT;
        if (hex_lookalike(typed)) m.output += LOOKALIKE_HINT;
        if (joined) m.output += JOINED_HINT;
    }
    const auto refuse = [&m](std::string_view detail) {
        m.output += KEYFORMAT;
        m.output += detail;
        return m;
    };
    if (text.size() != 23) return refuse("\nDES key format error. " + std::string(FORMAT_HINT));
    for (std::size_t p = 2; p < 23; p += 3)
        if (text[p] != '-') return refuse("\nMissing hyphens in DES key. " + std::string(FORMAT_HINT));
    for (std::size_t p = 0; p < 23; p += 3)
        if (!is_hex_digit(text[p]) || !is_hex_digit(text[p + 1]))
            return refuse("\nInvalid Hex digit in DES key. Use 0-9, A-F, a-f only");
    // As typed; for encryption also with every parity bit set right.
    const std::uint64_t bytes = key_bytes(text);
    std::uint64_t odd_bytes = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        unsigned b = static_cast<unsigned>((bytes >> (8 * (7 - k))) & 0xFF);
        if (std::popcount(b) % 2 == 0) b ^= 1;
        odd_bytes = (odd_bytes << 8) | b;
    }
    for (std::size_t i = 0; i < REFUSED_KEYS.size(); ++i)
        if (bytes == REFUSED_KEYS[i] || (encrypt && odd_bytes == REFUSED_KEYS[i]))
            return refuse(i < 4 ? "\nDES key is weak. Weak keys may not be used"
                                : "\nDES key is semi-weak. Semi-weak keys may not be used");
    bool changed = false;
    for (std::size_t k = 0; k < 8; ++k) {
        const unsigned b = static_cast<unsigned>((bytes >> (8 * (7 - k))) & 0xFF);
        if (std::popcount(b) % 2 == 0) {
            text.replace(3 * k, 2, hex_pair(b ^ 1));
            changed = true;
        }
    }
    m.key_text = text;
    m.result = 1;
    if (changed)
        m.output += "\nINFORMATIONAL: DESPARITY, DES key parity invalid\n" +
                    key_line("\nParity adjusted key is: ", text, terminal);
    return m;
}

// validate_key() against the model for one way of calling it, on a
// terminal or not.
void check(const std::string& key_type, const std::string& typed, bool encrypt, bool joined, bool terminal) {
    const ModelResult expected = model(key_type, typed, encrypt, joined, terminal);

    test::FakePlatform fake(terminal);
    KeyRecord record{key_type, SecretString(typed), joined};
    const int result = validate_key(record, encrypt ? EncryptFirst : DecryptFirst);
    const std::string_view key_text = record.key_text;

    require(result == expected.result, "validate_key result differs from the model", fake.console.text());
    require(key_text == expected.key_text, "key text differs from the model", key_text);
    require(fake.console.text() == expected.output, "console text differs from the model", fake.console.text());
    const bool refused_with_error = expected.output.find("\nERROR: ") != std::string::npos;
    require(fake.speaker.tones ==
                (refused_with_error ? std::vector<unsigned>{ERROR_TONE_HZ} : std::vector<unsigned>{}),
            "wrong tones");

    if (result == 1) {
        // The form the driver relies on before it converts the text.
        require(key_text.size() == 23 && is_hex_byte_text(key_text, 64), "accepted key is not a hex key text");
        std::array<std::uint8_t, 8> bytes{};
        parse_hex_bytes(bytes, key_text, 64);
        for (const std::uint8_t b : bytes) require(std::popcount(b) % 2 == 1, "accepted key has even parity");
        // Adjusting again changes nothing.
        SecretString again(key_text);
        require(adjust_parity(again) == 1 && std::string_view(again) == key_text, "parity not stable");
        if (encrypt) {
            const std::uint64_t value = key_bytes(key_text);
            for (const std::uint64_t refused : REFUSED_KEYS)
                require(value != refused, "weak or semi-weak key accepted for encryption", key_text);
        }
    }
}

}  // namespace
}  // namespace kobalt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    std::string typed = text_before_nul(data, size);
    std::string key_type = "DES";
    if (!typed.empty() && typed[0] == '~') {
        typed.erase(0, 1);
        key_type = "Des";
    }
    for (const bool encrypt : {true, false}) {
        for (const bool joined : {false, true}) {
            for (const bool terminal : {true, false}) check(key_type, typed, encrypt, joined, terminal);
        }
    }

    // The byte multiplication with any multiplier, not only the fixed ones.
    if (size >= 3) {
        const auto multiplier = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
        const std::size_t position = data[1] % 8;
        require(multiply_key_byte(data[0], position, multiplier) == multiply(data[0], position, multiplier),
                "multiply_key_byte differs from the 16-bit rule");
    }
    return 0;
}
