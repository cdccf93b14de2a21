// Keyphrase packing: the byte arithmetic against a plain computation, fixed
// known answers that pin the multipliers, and the console lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/keys.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// The packing rule written out independently: exact product modulo 255 at
// position 0; elsewhere the low 16 bits as a signed value, the remainder
// by magnitude with the sign of that value, and its low 8 bits.
int plain_multiply(int value, std::size_t position, long long multiplier) {
    const long long product = value * multiplier;
    if (position == 0) return static_cast<int>(product % 255);
    const long long low = product % 65536;
    const long long v = low >= 32768 ? low - 65536 : low;
    const long long magnitude = (v < 0 ? -v : v) % 255;
    const long long r = v < 0 ? -magnitude : magnitude;
    return static_cast<int>((r + 256) % 256);
}

// The chosen multiplier of each position, and large ones that take the
// signed path of the 16-bit arithmetic.
TEST(MultiplyKeyByte, MatchesPlainComputation) {
    struct MultiplierCase {
        const char* why;
        std::size_t position;
        std::uint16_t multiplier;
    };
    std::vector<MultiplierCase> cases;
    for (std::size_t position = 0; position < 8; ++position) {
        cases.push_back({"chosen", position, packing_multipliers[position]});
        for (const std::uint16_t large : {129, 200, 1000, 40000, 65535}) cases.push_back({"large", position, large});
    }
    for (const MultiplierCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.why << " multiplier " << c.multiplier << " position " << c.position);
        for (int value = 0; value < 256; ++value) {
            EXPECT_EQ(multiply_key_byte(static_cast<std::uint8_t>(value), c.position, c.multiplier),
                      plain_multiply(value, c.position, c.multiplier))
                << "value " << value;
        }
    }
}

// Each position must map the residues 0 to 254 one to one, or distinct
// phrases would collapse onto the same key more than the modulus forces.
TEST(MultiplyKeyByte, ChosenMultipliersLoseNothingModulo255) {
    for (std::size_t position = 0; position < 8; ++position) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        std::array<bool, 256> seen{};
        for (int value = 0; value < 255; ++value) {
            const std::uint8_t packed = multiply_key_byte(static_cast<std::uint8_t>(value), position, packing_multipliers[position]);
            ASSERT_LT(packed, 255);
            EXPECT_FALSE(seen[packed]) << "value " << value << " collides";
            seen[packed] = true;
        }
    }
}

TEST(MultiplyKeyByte, KnownAnswers) {
    struct ByteCase {
        std::uint8_t value;
        std::size_t position;
        std::uint16_t multiplier;
        std::uint8_t packed;
    };
    // Worked by hand: 255 * 200 = 51000 is 0 mod 255 exactly, but reads as
    // -14536 in 16 bits, remainder -1, byte 0xFF.
    const ByteCase cases[] = {
        {255, 0, 200, 0},   {255, 1, 200, 255},  {200, 1, 200, 220}, {255, 1, 65535, 0},
        {255, 3, 40000, 100}, {128, 2, 1000, 244}, {255, 7, 128, 0},  {254, 7, 128, 127},
        {0, 5, 65535, 0},   {1, 0, 65535, 0},    {1, 4, 65535, 255},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.value} << " * " << c.multiplier << " at " << c.position);
        EXPECT_EQ(multiply_key_byte(c.value, c.position, c.multiplier), c.packed);
    }
}

struct PhraseCase {
    const char* name;
    std::string phrase;
    const char* packed;
};

// Worked out once outside this code base from the fold, the multipliers
// {251, 127, 113, 109, 103, 97, 89, 83}, the parity rule and "%02x".
// A change here changes the key of every file encrypted under a keyphrase.
const PhraseCase PHRASES[] = {
    {"8 characters, no fold", "password", "3e-4f-f4-29-10-38-c8-8c"},
    {"sixteen hex digits", "0123456789ABCDEF", "df-fb-f4-4c-10-fb-23-c7"},
    {"64 characters", "The quick brown fox jumps over the lazy dog, then naps in the su", "67-79-1f-e9-df-79-cb-c2"},
    {"bytes above 127", "caf\xe9 na\xefve \xff\x80 r\xe9sum\xe9", "67-46-0e-01-a1-ab-a1-f2"},
    {"halves repeat", "abcdefghabcdefgh", "01-01-01-01-01-01-01-01"},
    {"23 characters, 10 hyphens", "01-23-45-67-89-AB-C----", "83-ea-70-5e-58-ae-26-c1"},
    {"20 characters, 5 hyphens", "0123-45-67-89-AB-CDE", "52-5d-52-57-15-83-7c-20"},
    {"23 characters, 4 hyphens", "01-23-45-67-89AB0CD0EF0", "4a-dc-a7-16-80-31-15-ba"},
    {"packs to a semi-weak key", "\xbf\x02\xa7\x83\x34\x5c\x95\x2b", "01-fe-01-fe-01-fe-01-fe"},
};

// On a terminal the packed line shows the key.
TEST(PackKeyphrase, KnownAnswersAndPackedLine) {
    for (const PhraseCase& c : PHRASES) {
        SCOPED_TRACE(c.name);
        test::FakePlatform fake(true);
        SecretString text(c.phrase.begin(), c.phrase.end());
        EXPECT_EQ(pack_keyphrase(text), 1);
        EXPECT_EQ(std::string(text), c.packed);
        EXPECT_EQ(fake.console.text(), std::string("\nDES keyphrase packed to: ") + c.packed + "\n");
        EXPECT_TRUE(fake.speaker.tones.empty());
    }
}

TEST(PackKeyphrase, PackedTextIsLowerCaseOddParity) {
    test::FakePlatform fake;
    for (const PhraseCase& c : PHRASES) {
        SCOPED_TRACE(c.name);
        SecretString text(c.phrase.begin(), c.phrase.end());
        ASSERT_EQ(pack_keyphrase(text), 1);
        ASSERT_EQ(text.size(), 23u);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char ch = text[i];
            if (i % 3 == 2) {
                EXPECT_EQ(ch, '-');
            } else {
                EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << "at " << i;
            }
        }
        SecretString copy = text;
        EXPECT_EQ(adjust_parity(copy), 1);
    }
}

TEST(PackKeyphrase, LengthLimits) {
    struct LimitCase {
        std::string phrase;
        int result;
        const char* output;
    };
    const std::string sixty_four(64, 'k');
    const LimitCase cases[] = {
        {"", 0, "\nERROR: KEYFORMAT, key format error\n\nDES keyphrase is too short - increase length"},
        {"abcdefg", 0, "\nERROR: KEYFORMAT, key format error\n\nDES keyphrase is too short - increase length"},
        {"abcdefgh", 1, nullptr},
        {sixty_four, 1, nullptr},
        {sixty_four + "k", 0, "\nERROR: KEYFORMAT, key format error\n\nDES keyphrase is too long - decrease length"},
        {std::string(511, 'k'), 0, "\nERROR: KEYFORMAT, key format error\n\nDES keyphrase is too long - decrease length"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.phrase.size() << " characters");
        test::FakePlatform fake(true);
        SecretString text(c.phrase.begin(), c.phrase.end());
        EXPECT_EQ(pack_keyphrase(text), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(text), c.phrase) << "a refused phrase stays as typed";
            EXPECT_EQ(fake.console.text(), c.output);
            EXPECT_EQ(fake.speaker.tones, std::vector<unsigned>{300});
        } else {
            EXPECT_EQ(text.size(), 23u);
            EXPECT_EQ(fake.console.text(), "\nDES keyphrase packed to: " + std::string(text) + "\n");
        }
    }
}

// Into a file or a pipe the packed line keeps its words and place, shows the
// key masked, and a note follows it.
TEST(PackKeyphrase, PackedLineMaskedOffATerminal) {
    test::FakePlatform fake(false);
    SecretString text("correct horse battery");
    EXPECT_EQ(pack_keyphrase(text), 1);
    EXPECT_EQ(std::string(text), "02-c4-c1-29-df-7c-ad-29");
    EXPECT_EQ(fake.console.text(),
              "\nDES keyphrase packed to: xx-xx-xx-xx-xx-xx-xx-xx\n"
              "Note: the key is not written into files or pipes; run kobalt on a terminal to see it\n");
    EXPECT_TRUE(fake.speaker.tones.empty());
}

// Folding is by position: every eighth byte lands on the same key byte, and
// a byte that folds to zero does not end the phrase.
TEST(PackKeyphrase, FoldIsXorByPosition) {
    test::FakePlatform fake;
    SecretString folded("ABCDEFGH" "\x01\x02\x03\x04\x05\x06\x07\x08" "ABCDEFGH");
    SecretString direct("\x01\x02\x03\x04\x05\x06\x07\x08");
    ASSERT_EQ(pack_keyphrase(folded), 1);
    ASSERT_EQ(pack_keyphrase(direct), 1);
    EXPECT_EQ(std::string(folded), std::string(direct));
}

}  // namespace
}  // namespace kobalt
