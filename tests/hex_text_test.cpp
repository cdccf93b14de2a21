// Hex byte text, the vector check and mode names.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keys/keys.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

// One parse case: a label for SCOPED_TRACE, the text, and the eight bytes expected in a buffer
// that starts filled with 0xAA.
struct HexCase {
    const char* what;
    std::string_view text;
    Bytes bytes;
};

// Every accepted form yields the same bytes. Case and where the hyphens stand make no difference,
// and reading stops after the eighth pair, so "-11-22 trailing" or a ninth pair "99" with no
// hyphen before it leaves the result unchanged.
TEST(ParseHexBytes, Forms) {
    const Bytes expected = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};
    const HexCase cases[] = {
        {"hyphenated", "5c-a3-e1-07-9d-4b-f2-68", expected},
        {"plain digits", "5ca3e1079d4bf268", expected},
        {"upper case", "5C-A3-E1-07-9D-4B-F2-68", expected},
        {"mixed hyphens", "5ca3-e1079d-4b-f268", expected},
        {"text behind the last pair", "5c-a3-e1-07-9d-4b-f2-68-11-22 trailing", expected},
        {"no hyphen before trailing text", "5ca3e1079d4bf26899", expected},
        {"extremes", "00-ff-01-80-7f-fe-10-0f", {0x00, 0xff, 0x01, 0x80, 0x7f, 0xfe, 0x10, 0x0f}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        // Any byte the parser left unwritten shows as 0xAA and fails the comparison.
        out.fill(0xAA);
        // The last argument counts bits, so 64 asks for all eight bytes.
        parse_hex_bytes(out, c.text, 64);
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(ParseHexBytes, WritesBitsOverEightBytesOnly) {
    std::array<std::uint8_t, 4> out = {0xEE, 0xEE, 0xEE, 0xEE};
    // 16 bits are two bytes, so only 0x12 and 0x34 are written and the last two bytes keep 0xEE.
    parse_hex_bytes(out, "12-34-56-78", 16);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x12, 0x34, 0xEE, 0xEE}));
}

TEST(ParseHexBytes, OutputSmallerThanAskedIsNotOverrun) {
    std::array<std::uint8_t, 6> storage = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // 64 bits are asked, but the span holds only four bytes; the first four pairs land there and
    // the two bytes behind the span keep 0xEE.
    parse_hex_bytes(std::span(storage).first(4), "0102030405060708", 64);
    EXPECT_EQ(storage, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0xEE, 0xEE}));
}

// Texts too short or not hex: the bytes are defined and nothing behind the
// text is read. The text lives in a heap block of exactly its size, so the
// address sanitizer catches any read past its end.
TEST(ParseHexBytes, ShortOrFaultyTextStaysInsideIt) {
    // Pairs the text lacks come out as 0, not as the 0xAA fill. A lone digit is a byte of its own
    // ("c" gives 0x0c), a pair starting with a non-hex character gives 0, and "4q" keeps its digit
    // as 0x04.
    const HexCase cases[] = {
        {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"one pair", "ab", {0xab, 0, 0, 0, 0, 0, 0, 0}},
        {"one pair and hyphen", "ab-", {0xab, 0, 0, 0, 0, 0, 0, 0}},
        {"odd digit at the end", "ab-c", {0xab, 0x0c, 0, 0, 0, 0, 0, 0}},
        {"seven pairs", "01-02-03-04-05-06-07", {1, 2, 3, 4, 5, 6, 7, 0}},
        {"non-hex pair", "zz-12-q3-4q-56-78-9a-bc", {0, 0x12, 0, 0x04, 0x56, 0x78, 0x9a, 0xbc}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto block = std::make_unique<char[]>(c.text.size());
        std::copy(c.text.begin(), c.text.end(), block.get());
        // The view over the block has no terminating NUL, so the parser has to stop at the view's
        // length.
        const std::string_view text(block.get(), c.text.size());
        Bytes out;
        out.fill(0xAA);
        parse_hex_bytes(out, text, 64);
        EXPECT_EQ(out, c.bytes);
        EXPECT_FALSE(is_hex_byte_text(text, 64));
    }
}

struct FormCase {
    const char* text;
    bool pairs;   // is_hex_byte_text: the eight pairs are there
    bool vector;  // is_vector_text: and nothing else
};

// A text is a vector only when it passes as eight pairs and nothing follows them, so a trailing
// hyphen, space, text or ninth pair gives pairs true but vector false. A single hyphen may stand
// only between whole pairs: "5c--a3", "5-ca3", spaces, "0x" and a leading space all fail.
TEST(IsHexByteText, FormAndWholeVector) {
    const FormCase cases[] = {
        {"5c-a3-e1-07-9d-4b-f2-68", true, true},
        {"5ca3e1079d4bf268", true, true},
        {"5C-A3-E1-07-9D-4B-F2-68", true, true},
        {"5ca3-e107-9d4b-f268", true, true},
        {"5c-a3-e1-07-9d-4b-f2-68-", true, false},
        {"5c-a3-e1-07-9d-4b-f2-68 and more", true, false},
        {"0123456789abcdefJUNK", true, false},
        {"00-11-22-33-44-55-66-77-88", true, false},
        {"0011223344556677 ", true, false},
        {"5c-a3-e1-07-9d-4b-f2-6", false, false},
        {"5c-a3-e1-07-9d-4b-f2", false, false},
        {"5c--a3-e1-07-9d-4b-f2-68", false, false},
        {"5c a3 e1 07 9d 4b f2 68", false, false},
        {"5c-a3-e1-07-9d-4b-f2-6g", false, false},
        {"0x5ca3e1079d4bf268", false, false},
        {" 5c-a3-e1-07-9d-4b-f2-68", false, false},
        {"5-ca3e1079d4bf268", false, false},
        {"", false, false},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_hex_byte_text(c.text, 64), c.pairs);
        EXPECT_EQ(is_vector_text(c.text), c.vector);
    }
}

TEST(ValidateVector, AcceptsSilently) {
    // Constructed before the call so that anything written to the console or the speaker lands in
    // the fake.
    test::FakePlatform fake;
    EXPECT_EQ(validate_vector("5c-a3-e1-07-9d-4b-f2-68"), 1);
    EXPECT_EQ(validate_vector("0011223344556677"), 1);
    EXPECT_EQ(fake.console.text(), "");
    EXPECT_TRUE(fake.speaker.tones.empty());
}

// Each refused text returns 0, prints the same two-line refusal and sounds one ERROR_TONE_HZ tone.
// A fresh fake per case keeps one case's output out of the next.
TEST(ValidateVector, RefusalText) {
    for (const char* text : {"", "5c-a3-e1", "not a vector at all!!!", "5c-a3-e1-07-9d-4b-f2-6", "0123456789abcdefJUNK",
                             "00-11-22-33-44-55-66-77-88", "5c-a3-e1-07-9d-4b-f2-68-"}) {
        SCOPED_TRACE(text);
        test::FakePlatform fake;
        EXPECT_EQ(validate_vector(text), 0);
        EXPECT_EQ(fake.console.text(),
                  "\nERROR: VECFORMAT, vector format error\n"
                  "\nVector format is: HH-HH-HH-HH-HH-HH-HH-HH");
        EXPECT_EQ(fake.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
    }
}

struct ModeCase {
    const char* text;
    CipherMode mode;
};

// Names match exactly, case included, on the whole text: lower or mixed case, surrounding spaces,
// a prefix or a longer name all give CipherMode::None.
TEST(ParseMode, ExactNames) {
    const ModeCase cases[] = {
        {"ECB", CipherMode::Ecb},   {"CBC", CipherMode::Cbc},    {"CFB", CipherMode::Cfb},
        {"CFB8", CipherMode::Cfb8}, {"OFB", CipherMode::Ofb},    {"OFB8", CipherMode::Ofb8},
        {"ofb8", CipherMode::None}, {"Ecb", CipherMode::None},   {"", CipherMode::None},
        {"ECB ", CipherMode::None}, {" ECB", CipherMode::None},  {"EC", CipherMode::None},
        {"OFB88", CipherMode::None}, {"CFB64", CipherMode::None},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_mode(c.text), c.mode);
    }
    // A view of length four holding "OFB" and a NUL is refused, so the whole length counts, not
    // just the text up to a NUL.
    EXPECT_EQ(parse_mode(std::string_view("OFB\0", 4)), CipherMode::None);
    // The enumerators' numeric values are pinned here: OFB8 is 6 and OFB is 5.
    EXPECT_EQ(static_cast<int>(parse_mode("OFB8")), 6);
    EXPECT_EQ(static_cast<int>(parse_mode("OFB")), 5);
}

}  // namespace
}  // namespace kobalt
