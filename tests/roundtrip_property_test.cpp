// Property test through the built binary: for seeded random data, keys (hex
// keys of any letter case, or keyphrases), vectors (with or without hyphens,
// or the default), modes, file counts and lengths around block and chunk
// boundaries, encryption writes what libcrypto writes for the filled source,
// and decryption gives back the source followed by the fill bytes (0x1A up to
// a multiple of 8 in the 64-bit modes; none in CFB8 and OFB8). With /S the
// sources are gone after encryption.
//
// A failure names its seed; KOBALT_ROUNDTRIP_SEED=<seed> runs that case alone.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "tests/des_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 8>;

constexpr std::uint8_t FILL = 0x1A;
constexpr std::size_t CASES = 48;

// The weak and semi-weak keys (FIPS PUB 74), parity bits included.
constexpr std::array<std::uint64_t, 16> REFUSED_KEYS = {
    0x0101010101010101, 0x1F1F1F1F0E0E0E0E, 0xE0E0E0E0F1F1F1F1, 0xFEFEFEFEFEFEFEFE,
    0xE0FEE0FEF1FEF1FE, 0xFEE0FEE0FEF1FEF1, 0x1FFE1FFE0EFE0EFE, 0x01FE01FE01FE01FE,
    0x1FE01FE00EF10EF1, 0x01E001E001F101F1, 0xFE1FFE1FFE0EFE0E, 0xE01FE01FF10EF10E,
    0xFE01FE01FE01FE01, 0xE001E001F101F101, 0x011F011F010E010E, 0x1F011F010E010E01,
};

std::string hex_text(const Block& bytes, bool hyphens, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && hyphens) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

Block parse_hex_key(std::string_view text) {
    Block bytes{};
    for (std::size_t k = 0; k < 8; ++k)
        bytes[k] = static_cast<std::uint8_t>(std::stoul(std::string(text.substr(3 * k, 2)), nullptr, 16));
    return bytes;
}

// Lengths around the block size and the file loop's chunk (256 KiB), and a
// few in between.
std::size_t pick_length(std::mt19937_64& random) {
    constexpr std::array<std::size_t, 12> edges = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 511};
    constexpr std::size_t chunk = 256 * 1024;
    switch (random() % 4) {
    case 0:
        return edges[random() % edges.size()];
    case 1:
        return chunk - 9 + random() % 18;
    default:
        return random() % 5000;
    }
}

struct Case {
    const test::NamedMode* mode = nullptr;
    std::string key_argument;   // what follows /K:
    bool keyphrase = false;
    Block key{};                // known up front for a hex key
    std::string vector_switch;  // "/V:..." or empty for the default vector
    Block vector{};
    bool brief = false;
    bool erase = false;  // /S on encryption: the sources must be gone after it
    std::vector<Bytes> files;
};

Case make_case(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Case c;
    c.mode = &test::DES_MODES[random() % test::DES_MODES.size()];
    c.keyphrase = random() % 3 == 0;
    if (c.keyphrase) {
        // Letters, digits and blanks: never the hex key form, never a '/'.
        constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
        const std::size_t length = 8 + random() % 57;
        for (std::size_t i = 0; i < length; ++i) c.key_argument += alphabet[random() % alphabet.size()];
    } else {
        for (;;) {
            std::uint64_t value = 0;
            for (std::uint8_t& b : c.key) {
                b = static_cast<std::uint8_t>(random());
                if (std::popcount(b) % 2 == 0) b ^= 1;
                value = (value << 8) | b;
            }
            bool refused = false;
            for (const std::uint64_t weak : REFUSED_KEYS) refused |= ((value ^ weak) & ~0x0101010101010101ULL) == 0;
            if (!refused) break;
        }
        c.key_argument = hex_text(c.key, true, random() % 2 == 0);
    }
    if (random() % 4 == 0) {
        c.vector = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};
    } else {
        for (std::uint8_t& b : c.vector) b = static_cast<std::uint8_t>(random());
        c.vector_switch = "/V:" + hex_text(c.vector, random() % 2 == 0, random() % 2 == 0);
    }
    c.brief = random() % 2 == 0;
    c.erase = random() % 4 == 0;
    const std::size_t count = 1 + random() % 3;
    for (std::size_t f = 0; f < count; ++f) {
        Bytes data(pick_length(random));
        for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
        c.files.push_back(std::move(data));
    }
    return c;
}

std::vector<std::string> arguments(const Case& c, const std::string& from, const std::string& to, bool encrypt) {
    std::vector<std::string> args = {from, to, "/K:" + c.key_argument, encrypt ? "/E" : "/D",
                                     std::string("/M:") + c.mode->name};
    if (!c.vector_switch.empty()) args.push_back(c.vector_switch);
    if (c.brief) args.push_back("/B");
    if (c.erase && encrypt) args.push_back("/S");
    return args;
}

std::string file_name(std::size_t index) {
    std::string name = std::to_string(index);
    name.insert(name.begin(), 'f');
    return name;
}

void check_case(std::uint64_t seed) {
    const Case c = make_case(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": mode " + c.mode->name + ", key /K:" + c.key_argument + ", " +
                 (c.vector_switch.empty() ? "default vector" : c.vector_switch) + (c.erase ? ", /S" : "") + ", " +
                 std::to_string(c.files.size()) + " file(s)");
    test::TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "enc");
    std::filesystem::create_directory(dir / "dec");
    for (std::size_t f = 0; f < c.files.size(); ++f) test::write_file(dir / "in" / (file_name(f) + ".dat"), c.files[f]);

    // A packed key is shown on a terminal only.
    const test::RunResult encrypted = test::run_kobalt(
        arguments(c, "in/*.dat", "enc/*.enc", true),
        test::RunOptions(dir.path(), c.keyphrase ? test::StandardOutput::TERMINAL : test::StandardOutput::PIPE));
    ASSERT_EQ(encrypted.status, 0) << encrypted.output;
    Block key = c.key;
    if (c.keyphrase) {
        constexpr std::string_view packed = "DES keyphrase packed to: ";
        const std::size_t at = encrypted.output.find(packed);
        ASSERT_NE(at, std::string::npos) << encrypted.output;
        key = parse_hex_key(std::string_view(encrypted.output).substr(at + packed.size(), 23));
    }
    const test::RunResult decrypted = test::run_kobalt(arguments(c, "enc/*.enc", "dec/*.dat", false), dir.path());
    ASSERT_EQ(decrypted.status, 0) << decrypted.output;

    for (std::size_t f = 0; f < c.files.size(); ++f) {
        const std::string name = file_name(f);
        SCOPED_TRACE(name + ", " + std::to_string(c.files[f].size()) + " bytes");
        Bytes filled = c.files[f];
        if (block_size_of(c.mode->mode) == 8) filled.resize((filled.size() + 7) / 8 * 8, FILL);
        const Bytes ciphertext = test::read_file(dir / "enc" / (name + ".enc"));
        EXPECT_EQ(ciphertext.size(), filled.size());
        EXPECT_PRED_FORMAT2(test::same_bytes, ciphertext, test::libcrypto_cipher(c.mode->mode, true, key, c.vector, filled))
            << "ciphertext differs from libcrypto";
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "dec" / (name + ".dat")), filled)
            << "decryption did not give the source back";
        EXPECT_EQ(std::filesystem::exists(dir / "in" / (name + ".dat")), !c.erase) << "/S and the source";
    }
}

TEST(RoundTripProperty, EncryptThenDecryptGivesTheSourceAndItsFill) {
    if (const char* only = std::getenv("KOBALT_ROUNDTRIP_SEED")) {
        check_case(std::strtoull(only, nullptr, 10));
        return;
    }
    for (std::uint64_t seed = 1; seed <= CASES; ++seed) {
        check_case(seed);
    }
}

}  // namespace
}  // namespace kobalt
