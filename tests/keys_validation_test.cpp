// DES key text validation: form, refusal texts and their order, weak and
// semi-weak keys, parity, and keyphrases seen through validate_key().
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "keys/keys.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

const std::string KEY_FORMAT = "\nERROR: KEYFORMAT, key format error\n";
const std::string LENGTH_DETAIL = "\nDES key format error. Format is: HH-HH-HH-HH-HH-HH-HH-HH";
const std::string HYPHEN_DETAIL = "\nMissing hyphens in DES key. Format is: HH-HH-HH-HH-HH-HH-HH-HH";
const std::string DIGIT_DETAIL = "\nInvalid Hex digit in DES key. Use 0-9, A-F, a-f only";
const std::string WEAK_DETAIL = "\nDES key is weak. Weak keys may not be used";
const std::string SEMI_WEAK_DETAIL = "\nDES key is semi-weak. Semi-weak keys may not be used";
const std::string PARITY = "\nINFORMATIONAL: DESPARITY, DES key parity invalid\n\nParity adjusted key is: ";

const std::vector<unsigned> ERROR_TONE = {300};
const std::vector<unsigned> NO_TONE = {};

struct Outcome {
    int result;
    std::string key_text;
    std::string output;
    std::vector<unsigned> tones;
};

// On a terminal, where the key lines show the key.
Outcome validate(const std::string& key_text, const std::string& key_type = "DES", BlockPhase direction = EncryptFirst,
                 bool joined = false, bool terminal = true) {
    test::FakePlatform fake(terminal);
    KeyRecord record{key_type, SecretString(key_text.begin(), key_text.end()), joined};
    const int result = validate_key(record, direction);
    return {result, std::string(record.key_text), fake.console.text(), fake.speaker.tones};
}

TEST(IsHexKeyForm, LengthAndHyphenBoundsAreInclusive) {
    struct FormCase {
        std::size_t length;
        std::size_t hyphens;
        int form;
    };
    const FormCase cases[] = {
        {20, 5, 0}, {21, 5, 1}, {25, 5, 1}, {26, 5, 0}, {20, 9, 0}, {21, 9, 1}, {25, 9, 1}, {26, 9, 0},
        {23, 4, 0}, {23, 5, 1}, {23, 7, 1}, {23, 9, 1}, {23, 10, 0}, {0, 0, 0},  {23, 0, 0},  {10, 7, 0},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.hyphens << " hyphens");
        const std::string text = std::string(c.hyphens, '-') + std::string(c.length - c.hyphens, 'A');
        EXPECT_EQ(is_hex_key_form(text), c.form);
    }
}

struct RefusalCase {
    const char* why;
    std::string key_text;
    std::string detail;
};

TEST(ValidateKey, RefusalTextsInCheckOrder) {
    const RefusalCase cases[] = {
        {"22 bytes", "01-23-45-67-89-AB-CD-E", LENGTH_DETAIL},
        {"24 bytes", "01-23-45-67-89-AB-CD-EF0", LENGTH_DETAIL},
        {"21 bytes, 5 hyphens: hex form", "0123-45-67-89-AB-CDEF", LENGTH_DETAIL},
        {"25 bytes, 9 hyphens: hex form", "01-23-45-67-89-AB-CD-EF--", LENGTH_DETAIL},
        {"length before digits", "0G-23-45-67-89-AB-CD-EF-", LENGTH_DETAIL},
        {"first hyphen missing", "01+23-45-67-89-AB-CD-EF", HYPHEN_DETAIL},
        {"last hyphen missing", "01-23-45-67-89-AB-CD+EF", HYPHEN_DETAIL},
        {"hyphens before digits", "0G-23-45-67-89-AB-CD+EF", HYPHEN_DETAIL},
        {"hyphens shifted", "012-3-45-67-89-AB-CD-EF", HYPHEN_DETAIL},
        {"G in first pair", "0G-23-45-67-89-AB-CD-EF", DIGIT_DETAIL},
        {"g as last character", "01-23-45-67-89-AB-CD-Eg", DIGIT_DETAIL},
        {"hyphen inside a pair", "01-23-45-67-89-AB-CD---", DIGIT_DETAIL},
        {"blank in a pair", "01-23-45-67-89-AB-CD- F", DIGIT_DETAIL},
        {"byte above 127", "01-23-45-67-89-AB-CD-E\xC6", DIGIT_DETAIL},
        {"weak key", "1F-1F-1F-1F-0E-0E-0E-0E", WEAK_DETAIL},
        {"semi-weak key", "01-FE-01-FE-01-FE-01-FE", SEMI_WEAK_DETAIL},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome out = validate(c.key_text);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.output, KEY_FORMAT + c.detail);
        EXPECT_EQ(out.tones, ERROR_TONE);
        EXPECT_EQ(out.key_text, c.key_text) << "a refused key stays as typed";
    }
}

TEST(ValidateKey, KeyTypeMustBeDesExactly) {
    for (const char* type : {"des", "DES ", "", "DES3"}) {
        SCOPED_TRACE(type);
        const Outcome out = validate("a keyphrase never packed", type);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.output, "\nERROR: KEYTYPE, invalid key type\n");
        EXPECT_EQ(out.tones, ERROR_TONE);
        EXPECT_EQ(out.key_text, "a keyphrase never packed");
    }
}

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Letters at even positions lower case, the others as they are (upper).
std::string mixed_case(std::string text) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
    return text;
}

// The DES weak and semi-weak keys of FIPS PUB 74, written out here apart
// from the tables in keys/, so that a key missing there is noticed.
const char* const STANDARD_WEAK_KEYS[] = {
    "01-01-01-01-01-01-01-01", "1F-1F-1F-1F-0E-0E-0E-0E", "E0-E0-E0-E0-F1-F1-F1-F1", "FE-FE-FE-FE-FE-FE-FE-FE",
};
const char* const STANDARD_SEMI_WEAK_KEYS[] = {
    "E0-FE-E0-FE-F1-FE-F1-FE", "FE-E0-FE-E0-FE-F1-FE-F1", "1F-FE-1F-FE-0E-FE-0E-FE", "01-FE-01-FE-01-FE-01-FE",
    "1F-E0-1F-E0-0E-F1-0E-F1", "01-E0-01-E0-01-F1-01-F1", "FE-1F-FE-1F-FE-0E-FE-0E", "E0-1F-E0-1F-F1-0E-F1-0E",
    "FE-01-FE-01-FE-01-FE-01", "E0-01-E0-01-F1-01-F1-01", "01-1F-01-1F-01-0E-01-0E", "1F-01-1F-01-0E-01-0E-01",
};

// The eight bytes of a key written HH-HH-HH-HH-HH-HH-HH-HH.
DesKey key_bytes(std::string_view text) {
    DesKey key{};
    for (std::size_t k = 0; k < 8; ++k)
        key[k] = static_cast<std::uint8_t>(std::stoul(std::string(text.substr(3 * k, 2)), nullptr, 16));
    return key;
}

// Three blocks enciphered under `first`, then under `second` (libcrypto).
const test::Bytes BLOCKS = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67,
                            0x89, 0xAB, 0xCD, 0xEF, 0xFF, 0x5A, 0x00, 0xC3, 0x17, 0x80, 0x3C, 0x99};
test::Bytes encrypt_twice(std::string_view first, std::string_view second) {
    const test::Bytes middle = test::libcrypto_cipher(CipherMode::Ecb, true, key_bytes(first), {}, BLOCKS);
    return test::libcrypto_cipher(CipherMode::Ecb, true, key_bytes(second), {}, middle);
}

// What makes a key weak is what DES does with it: a weak key's encryption is
// its own inverse; a semi-weak key's inverse is encryption under its partner,
// another semi-weak key. Checked on the tables the refusals use.
// Every weak and semi-weak key of the standard with the refusal detail it
// draws.
struct StandardKey {
    const char* text;
    const std::string& detail;
};

std::vector<StandardKey> standard_keys() {
    std::vector<StandardKey> keys;
    for (const char* text : STANDARD_WEAK_KEYS) keys.push_back({text, WEAK_DETAIL});
    for (const char* text : STANDARD_SEMI_WEAK_KEYS) keys.push_back({text, SEMI_WEAK_DETAIL});
    return keys;
}

TEST(ValidateKey, TablesHoldKeysThatDesTreatsAsWeak) {
    for (const std::string_view weak : weak_key_texts) {
        SCOPED_TRACE(weak);
        EXPECT_PRED_FORMAT2(test::same_bytes, encrypt_twice(weak, weak), BLOCKS);
    }
    for (const std::string_view key : semi_weak_key_texts) {
        SCOPED_TRACE(key);
        std::vector<std::string_view> partners;
        for (const std::string_view other : semi_weak_key_texts)
            if (encrypt_twice(key, other) == BLOCKS) partners.push_back(other);
        ASSERT_EQ(partners.size(), 1u) << "a semi-weak key has one partner in the table";
        EXPECT_NE(partners[0], key) << "a semi-weak key is not its own inverse";
    }
}

TEST(ValidateKey, WeakAndSemiWeakKeysInAnyCase) {
    for (const StandardKey& entry : standard_keys()) {
        const std::string upper(entry.text);
        for (const std::string& typed : {upper, lower_case(upper), mixed_case(upper)}) {
            SCOPED_TRACE(typed);
            const Outcome out = validate(typed);
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.output, KEY_FORMAT + entry.detail);
            EXPECT_EQ(out.tones, ERROR_TONE);
            EXPECT_EQ(out.key_text, typed);
        }
    }
}

struct AcceptCase {
    const char* why;
    std::string key_text;
    std::string final_text;
    bool parity_message;
};

TEST(ValidateKey, AcceptedKeysAndParityMessage) {
    const AcceptCase cases[] = {
        {"odd parity already: silent", "01-23-45-67-89-AB-CD-EF", "01-23-45-67-89-AB-CD-EF", false},
        {"odd parity, lower case kept", "01-23-45-67-89-ab-cd-ef", "01-23-45-67-89-ab-cd-ef", false},
        {"last byte even: only it rewritten", "01-23-45-67-89-AB-CD-EE", "01-23-45-67-89-AB-CD-ef", true},
        {"mixed pairs keep their case", "FF-Ab-cD-EE-10-FE-Fe-1f", "fe-Ab-cD-ef-10-FE-Fe-1f", true},
    };
    for (const AcceptCase& c : cases) {
        for (const BlockPhase direction : {EncryptFirst, DecryptFirst}) {
            SCOPED_TRACE(testing::Message() << c.why << (direction == EncryptFirst ? ", /E" : ", /D"));
            const Outcome out = validate(c.key_text, "DES", direction);
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.key_text, c.final_text);
            EXPECT_EQ(out.output, c.parity_message ? PARITY + c.final_text + "\n" : "");
            EXPECT_EQ(out.tones, NO_TONE);
        }
    }
}

// The key with the low (parity) bit of the chosen pairs flipped; flipped
// pairs are written in lower case, as parity adjustment writes them.
std::string flip_parity_bits(const std::string& key, unsigned pair_mask) {
    std::string text = key;
    for (std::size_t k = 0; k < 8; ++k) {
        if ((pair_mask >> k & 1) == 0) continue;
        const unsigned value = std::stoul(text.substr(3 * k, 2), nullptr, 16) ^ 1;
        constexpr const char* digits = "0123456789abcdef";
        text[3 * k] = digits[value >> 4];
        text[3 * k + 1] = digits[value & 15];
    }
    return text;
}

// A key that is weak or semi-weak only once its parity is adjusted: refused
// for encryption with the message of the key it becomes, accepted with the
// parity message for decryption (files made under it stay readable).
TEST(ValidateKey, WeakOnlyThroughParityIsRefusedForEncryption) {
    for (const StandardKey& entry : standard_keys()) {
        const std::string adjusted = lower_case(entry.text);
        // One pair off, every pair off, and the upper-case typing of the latter.
        for (const unsigned mask : {0x01u, 0x80u, 0xFFu}) {
            const std::string typed = flip_parity_bits(entry.text, mask);
            for (const std::string& variant : {typed, mixed_case(typed)}) {
                SCOPED_TRACE(variant);
                const Outcome encrypt = validate(variant, "DES", EncryptFirst);
                EXPECT_EQ(encrypt.result, 0);
                EXPECT_EQ(encrypt.output, KEY_FORMAT + entry.detail);
                EXPECT_EQ(encrypt.tones, ERROR_TONE);
                EXPECT_EQ(encrypt.key_text, variant) << "a refused key stays as typed";

                const Outcome decrypt = validate(variant, "DES", DecryptFirst);
                EXPECT_EQ(decrypt.result, 1);
                EXPECT_EQ(lower_case(decrypt.key_text), adjusted);
                EXPECT_EQ(decrypt.output, PARITY + decrypt.key_text + "\n");
                EXPECT_EQ(decrypt.tones, NO_TONE);
            }
        }
    }
    // The example of the manual page, written out.
    const Outcome zeros = validate("00-00-00-00-00-00-00-00", "DES", EncryptFirst);
    EXPECT_EQ(zeros.output, KEY_FORMAT + WEAK_DETAIL);
    const Outcome zeros_decrypt = validate("00-00-00-00-00-00-00-00", "DES", DecryptFirst);
    EXPECT_EQ(zeros_decrypt.output, PARITY + "01-01-01-01-01-01-01-01\n");
}

std::string packed_line(const std::string& key) { return "\nDES keyphrase packed to: " + key + "\n"; }
const std::string BARE_HEX_HINT =
    "Note: 16 hex digits without hyphens are a keyphrase; a hex key is written HH-HH-HH-HH-HH-HH-HH-HH\n";
const std::string JOINED_HINT =
    "Note: the keyphrase was joined from several arguments and the blanks between them were dropped; "
    "quote it to keep them: /K:\"my key phrase\"\n";

// The key a phrase packs to; its known answers are in keys_packing_test.cpp.
std::string packed_key(const std::string& phrase) {
    test::FakePlatform fake;
    SecretString text(phrase.begin(), phrase.end());
    if (pack_keyphrase(text) != 1) return "(refused)";
    return std::string(text);
}

// Text that is not a hex key is a keyphrase: packed, then held to the key
// rules. `after` is what follows the packed line, or the whole output when
// the phrase is refused before packing.
TEST(ValidateKey, KeyphrasesArePackedThenChecked) {
    struct PhraseCase {
        const char* why;
        std::string key_text;
        int result;
        bool packed;
        std::string after;
        std::vector<unsigned> tones;
    };
    const std::string long_phrase = "The quick brown fox jumps over the lazy dog, then naps in the su";
    ASSERT_EQ(long_phrase.size(), 64u);
    const PhraseCase cases[] = {
        {"7 characters", "abcdefg", 0, false, KEY_FORMAT + "\nDES keyphrase is too short - increase length",
         ERROR_TONE},
        {"8 characters", "password", 1, true, "", NO_TONE},
        {"64 characters", long_phrase, 1, true, "", NO_TONE},
        {"65 characters", long_phrase + "n", 0, false, KEY_FORMAT + "\nDES keyphrase is too long - decrease length",
         ERROR_TONE},
        {"sixteen hex digits without hyphens", "0123456789ABCDEF", 1, true, BARE_HEX_HINT, NO_TONE},
        {"20 bytes, 5 hyphens: a phrase", "0123-45-67-89-AB-CDE", 1, true, "", NO_TONE},
        {"23 bytes, 4 hyphens: a phrase", "01-23-45-67-89AB0CD0EF0", 1, true, "", NO_TONE},
        {"23 bytes, 10 hyphens: a phrase", "01-23-45-67-89-AB-C----", 1, true, "", NO_TONE},
        {"packed to a weak key", "abcdefghabcdefgh", 0, true, KEY_FORMAT + WEAK_DETAIL, ERROR_TONE},
        {"packed to a semi-weak key", "\xbf\x02\xa7\x83\x34\x5c\x95\x2b", 0, true, KEY_FORMAT + SEMI_WEAK_DETAIL,
         ERROR_TONE},
    };
    for (const PhraseCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome out = validate(c.key_text);
        const std::string key = c.packed ? packed_key(c.key_text) : c.key_text;
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.key_text, key);
        EXPECT_EQ(out.output, (c.packed ? packed_line(key) : "") + c.after);
        EXPECT_EQ(out.tones, c.tones);
    }
}

// The hex hint only for exactly sixteen hex digits, in either case.
TEST(ValidateKey, BareHexHintOnlyForSixteenHexDigits) {
    struct HintCase {
        const char* typed;
        bool hint;
    };
    const HintCase cases[] = {
        {"0123456789abcdef", true},   {"DEADBEEFdeadBEEF", true},   {"0123456789ABCDE", false},
        {"0123456789ABCDEF0", false}, {"0123456789ABCDEG", false}, {"01234567 9ABCDEF", false},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.typed);
        const Outcome out = validate(c.typed);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.output, packed_line(out.key_text) + (c.hint ? BARE_HEX_HINT : ""));
        EXPECT_EQ(out.tones, NO_TONE);
    }
}

// A keyphrase joined from several arguments gets its hint under the packed
// key, after the hex hint when both apply; a hex key gets none.
TEST(ValidateKey, JoinedKeyphraseHint) {
    const Outcome joined = validate("correcthorsebattery", "DES", EncryptFirst, true);
    EXPECT_EQ(joined.result, 1);
    EXPECT_EQ(joined.output, packed_line(joined.key_text) + JOINED_HINT);
    EXPECT_EQ(joined.tones, NO_TONE);

    const Outcome both = validate("0123456789ABCDEF", "DES", EncryptFirst, true);
    EXPECT_EQ(both.output, packed_line(both.key_text) + BARE_HEX_HINT + JOINED_HINT);

    const Outcome refused = validate("abcdefghabcdefgh", "DES", EncryptFirst, true);
    EXPECT_EQ(refused.output, packed_line(packed_key("abcdefghabcdefgh")) + JOINED_HINT + KEY_FORMAT + WEAK_DETAIL);

    const Outcome hex_key = validate("01-23-45-67-89-AB-CD-EF", "DES", EncryptFirst, true);
    EXPECT_EQ(hex_key.result, 1);
    EXPECT_EQ(hex_key.output, "");
}

// Where "looks like a hex key" begins and ends: pairs of hex digits, an
// optional 0x, one and the same separator throughout, at least four pairs,
// and more than eight when they are written together without 0x.
TEST(LooksLikeHexKey, Boundaries) {
    struct LookalikeCase {
        const char* text;
        bool lookalike;
    };
    const LookalikeCase cases[] = {
        {"01:23:45:67:89:AB:CD:EF", true},
        {"01 23 45 67 89 ab cd ef", true},
        {"01.23.45.67.89.ab.cd.ef", true},
        {"0x0123456789abcdef", true},
        {"0X0123456789ABCDEF", true},
        {"0x01:23:45:67:89:ab:cd:ef", true},
        {"01-23-45-67-89-ab-cd", true},        // seven pairs: too short for the hex form
        {"01-23-45-67-89-ab-cd-ef-01", true},  // nine pairs: too long for it
        {"01:23:45:67", true},                 // four pairs, the fewest
        {"01:23:45", false},                   // three
        {"0x01234567", true},
        {"0x012345", false},
        {"0123456789abcdef01", true},  // nine pairs written together
        {"0123456789abcdef", false},    // sixteen digits: a hint of their own
        {"0123456789abcd", false},      // seven pairs written together: as likely a number
        {"12345678", false},
        {"0x0123456789abcde", false},  // an odd number of digits
        {"01:23-45:67:89:ab:cd:ef", false},
        {"012:34:56:78", false},
        {"01:23:45:67:", false},
        {":01:23:45:67", false},
        {"01::23::45::67", false},
        {"01:23:45:6g", false},
        {"01x23x45x67x89", false},  // a letter is no separator
        {"correct horse battery", false},
        {"", false},
        {"0x", false},
    };
    for (const LookalikeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_hex_key(c.text), c.lookalike);
    }
}

const std::string LOOKALIKE_HINT =
    "Note: this keyphrase looks like a hex key but is not written as one, so it was packed as a keyphrase; "
    "a hex key is eight pairs written HH-HH-HH-HH-HH-HH-HH-HH\n";

// The hint under the packed key, before the joined hint; never together
// with the hint for sixteen bare digits.
TEST(ValidateKey, HexLookalikeHint) {
    for (const char* typed : {"01:23:45:67:89:AB:CD:EF", "0x0123456789abcdef", "00-11-22-33-44-55-66-77-88"}) {
        SCOPED_TRACE(typed);
        const Outcome out = validate(typed);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.key_text, packed_key(typed));
        EXPECT_EQ(out.output, packed_line(out.key_text) + LOOKALIKE_HINT);
        EXPECT_EQ(out.tones, NO_TONE);
    }
    const Outcome joined = validate("01:23:45:67:89:AB:CD:EF", "DES", EncryptFirst, true);
    EXPECT_EQ(joined.output, packed_line(joined.key_text) + LOOKALIKE_HINT + JOINED_HINT);
    const Outcome bare = validate("0123456789abcdef");
    EXPECT_EQ(bare.output, packed_line(bare.key_text) + BARE_HEX_HINT);
}

const std::string MASKED_NOTE = "Note: the key is not written into files or pipes; run kobalt on a terminal to see it\n";

// Off a terminal both key lines keep their words and place with the key
// masked, the note comes right under the line and before any hint; the key
// text itself is unchanged.
TEST(ValidateKey, KeyLinesMaskedOffATerminal) {
    struct MaskCase {
        const char* why;
        std::string typed;
        bool joined;
        int result;
        std::string output;
    };
    const std::string masked_packed = "\nDES keyphrase packed to: xx-xx-xx-xx-xx-xx-xx-xx\n" + MASKED_NOTE;
    const MaskCase cases[] = {
        {"parity adjusted", "01-23-45-67-89-AB-CD-EE", false, 1,
         "\nINFORMATIONAL: DESPARITY, DES key parity invalid\n\nParity adjusted key is: xx-xx-xx-xx-xx-xx-xx-xx\n" +
             MASKED_NOTE},
        {"packed, with hints", "0123456789ABCDEF", true, 1, masked_packed + BARE_HEX_HINT + JOINED_HINT},
        {"packed to a weak key", "abcdefghabcdefgh", false, 0, masked_packed + KEY_FORMAT + WEAK_DETAIL},
        {"odd parity: nothing to show", "01-23-45-67-89-AB-CD-EF", false, 1, ""},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome masked = validate(c.typed, "DES", EncryptFirst, c.joined, false);
        const Outcome shown = validate(c.typed, "DES", EncryptFirst, c.joined, true);
        EXPECT_EQ(masked.result, c.result);
        EXPECT_EQ(masked.output, c.output);
        EXPECT_EQ(masked.key_text, shown.key_text);
    }
}

}  // namespace
}  // namespace kobalt
